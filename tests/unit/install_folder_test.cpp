#include "ui/install_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <vector>

namespace {

// A registry of keys and values, counting opens and closes.
class MapRegistry : public RegistryReader {
public:
    struct Value {
        std::string bytes;
        unsigned type;
    };
    std::map<std::string, std::map<std::string, Value>> keys;
    std::vector<std::string> queried;
    int open = 0;

    bool OpenKey(const std::string& subKey) override {
        auto it = keys.find(subKey);
        if (it == keys.end()) return false;
        m_current = &it->second;
        ++open;
        return true;
    }
    bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) override {
        queried.push_back(name);
        auto it = m_current->find(name);
        if (it == m_current->end()) return false;
        *type = it->second.type;
        if (it->second.bytes.size() > *size) {
            *size = unsigned(it->second.bytes.size());
            return false;
        }
        std::memcpy(buffer, it->second.bytes.data(), it->second.bytes.size());
        *size = unsigned(it->second.bytes.size());
        return true;
    }
    void CloseKey() override { --open; }

private:
    std::map<std::string, Value>* m_current = nullptr;
};

const std::string kGameKey = "SOFTWARE\\Quillfen\\Game";
const std::string kSub = "\\Quillfen\\Game\\";

TEST(InstallFolder, LookupCases) {
    struct Case {
        const char* what;
        bool gameKey;
        MapRegistry::Value directory;  // type 0: no value
        bool systemKey;
        std::string shown;
    };
    const std::string sz(1, '\0');
    const Case cases[] = {
        {"value with backslash", true, {"D:\\Games\\X\\" + sz, 1}, true, "D:\\Games\\X\\"},
        {"value without backslash is shown unchanged", true, {"D:\\Games\\X" + sz, 1}, true, "D:\\Games\\X"},
        {"value without terminator", true, {"D:\\G", 1}, true, "D:\\G"},
        {"127 bytes fit", true, {std::string(127, 'a') + sz, 1}, true, std::string(127, 'a')},
        {"128 bytes of text do not", true, {std::string(128, 'a'), 1}, true, "E:\\PF" + kSub},
        {"too long", true, {std::string(300, 'a') + sz, 1}, true, "E:\\PF" + kSub},
        {"not text", true, {"\x01\x02\x03\x04", 4}, true, "E:\\PF" + kSub},
        {"value missing", true, {"", 0}, true, "E:\\PF" + kSub},
        {"no game key", false, {"", 0}, true, "E:\\PF" + kSub},
        {"neither key", false, {"", 0}, false, "C:\\Program Files" + kSub},
    };
    for (const Case& c : cases) {
        MapRegistry registry;
        if (c.gameKey) {
            registry.keys[kGameKey];
            if (c.directory.type) registry.keys[kGameKey]["Directory"] = c.directory;
        }
        if (c.systemKey) registry.keys[kSystemKey]["ProgramFilesDir"] = {"E:\\PF" + sz, 1};
        EXPECT_EQ(FindInstallFolder(registry, kGameKey, kSub), c.shown) << c.what;
        EXPECT_EQ(registry.open, 0) << c.what << ": every key opened is closed";
        if (!c.gameKey) {
            EXPECT_EQ(std::count(registry.queried.begin(), registry.queried.end(), "Directory"), 0);
        }
    }
}

}  // namespace
