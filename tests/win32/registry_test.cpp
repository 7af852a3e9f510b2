// The install-folder lookup against the real registry (Wine's), with both views of a 64-bit
// system: the test is a 32-bit program like Update.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/install_folder.h"
#include "ui/win32_registry.h"

namespace {

// Both tests share this key below HKEY_LOCAL_MACHINE, so the process needs the right to create and
// delete keys there, and each case has to clear it first.
const char kKey[] = "SOFTWARE\\Quillfen\\RegistryTest";

// The view flag picks which of the two trees loses the key. The result is ignored, so a key that
// does not exist is no failure.
void DeleteKey(REGSAM view) { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, view, 0); }

// Stores exactly data.size() bytes, so a text value has to bring its own '\0' in data. A failed
// ASSERT leaves only this helper; the calling test goes on to its expectation.
void SetValue(REGSAM view, DWORD type, const std::string& data) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr), 0);
    RegSetValueExA(key, "Directory", 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
    RegCloseKey(key);
}

// The expected fallback paths are built on this value, so no case depends on a fixed Program Files
// path. Empty when the key cannot be opened.
std::string ProgramFiles(REGSAM view) {
    char programFiles[128] = {};
    // One byte less than the zeroed buffer, so that even a value of 127 bytes stays terminated.
    DWORD size = sizeof programFiles - 1;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSystemKey, 0, KEY_READ | view, &key) != 0) return "";
    RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(programFiles), &size);
    RegCloseKey(key);
    return programFiles;
}

TEST(Win32Registry, ValuesOfTheInstallersView) {
    std::string programFiles = ProgramFiles(KEY_WOW64_32KEY);
    struct Case {
        const char* what;
        DWORD type;  // 0: no key
        std::string data;
        std::string shown;
    };
    const Case cases[] = {
        {"text value", REG_SZ, std::string("D:\\Games\\X\\") + '\0', "D:\\Games\\X\\"},
        {"binary value", REG_BINARY, "\x01\x02", programFiles + "\\Sub\\"},
        {"too long", REG_SZ, std::string(200, 'a') + '\0', programFiles + "\\Sub\\"},
        {"empty", REG_SZ, std::string(1, '\0'), programFiles + "\\Sub\\"},
        {"no key", 0, "", programFiles + "\\Sub\\"},
    };
    for (const Case& c : cases) {
        DeleteKey(KEY_WOW64_32KEY);
        // The 64-bit view is emptied too, or a value left there could answer in place of the
        // unusable 32-bit one.
        DeleteKey(KEY_WOW64_64KEY);
        if (c.type) SetValue(KEY_WOW64_32KEY, c.type, c.data);
        Win32Registry registry;
        EXPECT_EQ(FindInstallFolder(registry, kKey, "\\Sub\\"), c.shown) << c.what;
    }
    DeleteKey(KEY_WOW64_32KEY);
}

TEST(Win32Registry, ThirtyTwoBitViewFirstThenSixtyFour) {
    std::string programFiles86 = ProgramFiles(KEY_WOW64_32KEY);
    // On a 64-bit system the two views name different Program Files folders.
    ASSERT_NE(programFiles86, ProgramFiles(KEY_WOW64_64KEY));
    // Appended to each text as its stored terminator: an empty dir32 becomes a one-byte value,
    // while null writes no key at all.
    const std::string z(1, '\0');
    struct Case {
        const char* what;
        const char* dir32;  // null: no key in that view
        const char* dir64;
        std::string shown;
    };
    const Case cases[] = {
        {"both views hold it", "D:\\Thirty\\", "D:\\Sixty\\", "D:\\Thirty\\"},
        {"only the 64-bit view", nullptr, "D:\\Sixty\\", "D:\\Sixty\\"},
        {"32-bit value unusable", "", "D:\\Sixty\\", "D:\\Sixty\\"},
        {"neither view", nullptr, nullptr, programFiles86 + "\\Sub\\"},
    };
    for (const Case& c : cases) {
        DeleteKey(KEY_WOW64_32KEY);
        DeleteKey(KEY_WOW64_64KEY);
        if (c.dir32) SetValue(KEY_WOW64_32KEY, REG_SZ, c.dir32 + z);
        if (c.dir64) SetValue(KEY_WOW64_64KEY, REG_SZ, c.dir64 + z);
        Win32Registry registry;
        EXPECT_EQ(FindInstallFolder(registry, kKey, "\\Sub\\"), c.shown) << c.what;
    }
    DeleteKey(KEY_WOW64_32KEY);
    DeleteKey(KEY_WOW64_64KEY);
}

}  // namespace
