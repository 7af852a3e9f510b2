// The install-folder lookup against the real registry (Wine's).
#include <gtest/gtest.h>
#include <windows.h>

#include "ui/install_folder.h"
#include "ui/win32_registry.h"

namespace {

const char kKey[] = "SOFTWARE\\Quillfen\\RegistryTest";

TEST(Win32Registry, LookupAgainstTheSystemRegistry) {
    char programFiles[128] = {};
    DWORD size = sizeof programFiles;
    RegGetValueA(HKEY_LOCAL_MACHINE, kSystemKey, "ProgramFilesDir", RRF_RT_REG_SZ, nullptr, programFiles, &size);
    struct Case {
        const char* what;
        DWORD type;  // 0: no key
        std::string data;
        std::string shown;
    };
    const Case cases[] = {
        {"text value", REG_SZ, std::string("D:\\Games\\X\\") + '\0', "D:\\Games\\X\\"},
        {"binary value", REG_BINARY, "\x01\x02", std::string(programFiles) + "\\Sub\\"},
        {"too long", REG_SZ, std::string(200, 'a') + '\0', std::string(programFiles) + "\\Sub\\"},
        {"no key", 0, "", std::string(programFiles) + "\\Sub\\"},
    };
    for (const Case& c : cases) {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        if (c.type) {
            HKEY key;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
            RegSetValueExA(key, "Directory", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()), DWORD(c.data.size()));
            RegCloseKey(key);
        }
        Win32Registry registry;
        EXPECT_EQ(FindInstallFolder(registry, kKey, "\\Sub\\"), c.shown) << c.what;
    }
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
}

}  // namespace
