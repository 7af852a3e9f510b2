/*
 * Checks how the install folder is found and whether a given folder may be used. The
 * FindInstallFolder tests fill a MapRegistry with one set of keys per view, compare the returned
 * text, then check that opens and closes balance. The FitOfInstallFolder test works on real
 * folders in a temporary directory and moves the process's current folder while its rows run, so
 * it has to put that back at the end.
 */
#include "engine/install_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <vector>

#include "tests/support/test_files.h"

namespace {

// A registry of keys and values, counting opens and closes.
class MapRegistry : public RegistryReader {
public:
    // The bytes are kept raw, with a final zero only where a test adds one, so text with and
    // without a terminator can both be stored.
    struct Value {
        std::string bytes;
        unsigned type;
    };
    using Key = std::map<std::string, Value>;
    // One map of keys per view; a 32-bit system would hold the same map in both.
    std::map<std::string, Key> keys32;
    std::map<std::string, Key> keys64;
    // Names are added before the lookup, so a query that finds nothing is recorded too.
    std::vector<std::string> queried;
    // Opens minus closes. A failed OpenKey does not count, so closing after one would leave -1 and
    // fail the test just as a forgotten close does.
    int open = 0;

    // There is one current key at a time: a second successful open replaces the first as the key
    // that QueryValue reads.
    bool OpenKey(const std::string& subKey, RegistryView view) override {
        auto& keys = view == RegistryView::Bit32 ? keys32 : keys64;
        auto it = keys.find(subKey);
        if (it == keys.end()) return false;
        m_current = &it->second;
        ++open;
        return true;
    }
    // Needs a successful OpenKey first, because m_current is null until then. On entry size is the
    // room in the buffer, on success the number of bytes stored. For a missing name, size and type
    // stay as they were.
    bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) override {
        queried.push_back(name);
        auto it = m_current->find(name);
        if (it == m_current->end()) return false;
        *type = it->second.type;
        // A value that does not fit reports the size it needs and copies nothing, though its type
        // is already set. The "too long" value is 301 bytes, 300 letters and the zero.
        if (it->second.bytes.size() > *size) {
            *size = unsigned(it->second.bytes.size());
            return false;
        }
        // No terminator is added: "D:\G" stored without one gives four bytes and size 4, so the
        // reader has to end the text itself.
        std::memcpy(buffer, it->second.bytes.data(), it->second.bytes.size());
        *size = unsigned(it->second.bytes.size());
        return true;
    }
    void CloseKey() override { --open; }

private:
    // Points into keys32 or keys64 and owns nothing.
    Key* m_current = nullptr;
};

const std::string kGameKey = "SOFTWARE\\Quillfen\\Game";
// Starts and ends with a backslash, so it joins straight onto a base without one: "E:\PF" gives
// "E:\PF\Quillfen\Game\".
const std::string kSub = "\\Quillfen\\Game\\";

TEST(InstallFolder, LookupCases) {
    struct Case {
        const char* what;
        bool gameKey;
        MapRegistry::Value directory;  // type 0: no value
        bool systemKey;
        std::string shown;
    };
    // One zero byte, built by count because appending the literal "\0" would add nothing.
    const std::string sz(1, '\0');
    // Both rows at the limit store 128 bytes. 127 letters and a zero are taken, while 128 letters
    // without a zero fall back to the default, so the text must leave room for its terminator.
    const Case cases[] = {
        {"value with backslash", true, {"D:\\Games\\X\\" + sz, 1}, true, "D:\\Games\\X\\"},
        {"value without backslash is shown unchanged", true, {"D:\\Games\\X" + sz, 1}, true, "D:\\Games\\X"},
        {"value without terminator", true, {"D:\\G", 1}, true, "D:\\G"},
        {"127 bytes fit", true, {std::string(127, 'a') + sz, 1}, true, std::string(127, 'a')},
        {"128 bytes of text do not", true, {std::string(128, 'a'), 1}, true, "E:\\PF" + kSub},
        {"too long", true, {std::string(300, 'a') + sz, 1}, true, "E:\\PF" + kSub},
        {"not text", true, {"\x01\x02\x03\x04", 4}, true, "E:\\PF" + kSub},
        {"value missing", true, {"", 0}, true, "E:\\PF" + kSub},
        {"empty text would name the current folder", true, {sz, 1}, true, "E:\\PF" + kSub},
        {"no game key", false, {"", 0}, true, "E:\\PF" + kSub},
        {"neither key", false, {"", 0}, false, "C:\\Program Files" + kSub},
    };
    for (const Case& c : cases) {
        MapRegistry registry;
        if (c.gameKey) {
            // Creates the key with no values, which keeps "value missing" apart from "no game
            // key".
            registry.keys32[kGameKey];
            if (c.directory.type) registry.keys32[kGameKey]["Directory"] = c.directory;
        }
        if (c.systemKey) registry.keys32[kSystemKey]["ProgramFilesDir"] = {"E:\\PF" + sz, 1};
        // Present in every row but expected in none: with neither key the answer is "C:\Program
        // Files", not "F:\PF64".
        registry.keys64[kSystemKey]["ProgramFilesDir"] = {"F:\\PF64" + sz, 1};
        EXPECT_EQ(FindInstallFolder(registry, kGameKey, kSub), c.shown) << c.what;
        EXPECT_EQ(registry.open, 0) << c.what << ": every key opened is closed";
        if (!c.gameKey) {
            EXPECT_EQ(std::count(registry.queried.begin(), registry.queried.end(), "Directory"), 0);
        }
    }
}

// The installer is a 32-bit program: its view wins, the 64-bit view is the second choice, and
// the default's base is the 32-bit view's Program Files, never the 64-bit one.
TEST(InstallFolder, RegistryViews) {
    const std::string sz(1, '\0');
    struct Case {
        const char* what;
        const char* dir32;  // null: no game key in that view; "" : a usable value is missing
        const char* dir64;
        std::string shown;
    };
    const Case cases[] = {
        {"both views: the 32-bit one wins", "D:\\Thirty\\", "D:\\Sixty\\", "D:\\Thirty\\"},
        {"only the 64-bit view", nullptr, "D:\\Sixty\\", "D:\\Sixty\\"},
        {"32-bit value unusable", "", "D:\\Sixty\\", "D:\\Sixty\\"},
        {"neither view", nullptr, nullptr, "E:\\PF86" + kSub},
    };
    for (const Case& c : cases) {
        MapRegistry registry;
        registry.keys32[kSystemKey]["ProgramFilesDir"] = {"E:\\PF86" + sz, 1};
        registry.keys64[kSystemKey]["ProgramFilesDir"] = {"E:\\PF64" + sz, 1};
        // The null test matters because indexing the map would create the key. An empty string
        // stores a lone zero byte, so key and value exist but the text is empty.
        if (c.dir32) registry.keys32[kGameKey]["Directory"] = {std::string(c.dir32) + sz, 1};
        if (c.dir64) registry.keys64[kGameKey]["Directory"] = {std::string(c.dir64) + sz, 1};
        EXPECT_EQ(FindInstallFolder(registry, kGameKey, kSub), c.shown) << c.what;
        EXPECT_EQ(registry.open, 0) << c.what;
    }
}

}  // namespace

namespace {

// The folder text of a folder: its path and the platform's separator.
std::string FolderText(const std::string& path) { return path + char(std::filesystem::path::preferred_separator); }

// The one rule of the dialog and of patchkit apply and check: the game's program must lie in a
// folder named absolutely, which is not the update set however either is spelt.
TEST(InstallFolder, ARunStartsOnlyOnAFolderThatHoldsTheGameAndIsNotTheUpdateSet) {
    TempDir dir;
    for (const char* folder : {"install", "patch/install", "empty"}) std::filesystem::create_directories(dir.Path(folder));
    WriteFileBytes(dir.Path("install/Tovalune.exe"), ToBytes("game"));
    // The set holds the game's program too, so its refusal cannot come from a missing program.
    WriteFileBytes(dir.Path("patch/Tovalune.exe"), ToBytes("the game, shipped"));
    WriteFileBytes(dir.Path("patch/UpDate.lst"), ToBytes(""));
    const std::string sep(1, char(std::filesystem::path::preferred_separator));
    const std::string patch = dir.Path("patch");
    const struct {
        const char* what;
        std::string folder;
        std::string updateSet;
        InstallFolderFit fit;
    } cases[] = {
        {"the install folder", FolderText(dir.Path("install")), patch, InstallFolderFit::Taken},
        {"a folder without the game", FolderText(dir.Path("empty")), patch, InstallFolderFit::NoGameProgram},
        {"a missing folder", FolderText(dir.Path("missing")), patch, InstallFolderFit::NoGameProgram},
        {"the update set", FolderText(patch), patch, InstallFolderFit::UpdateSetItself},
        {"the update set spelt another way", FolderText(dir.Path("empty") + sep + ".." + sep + "patch"), patch,
         InstallFolderFit::UpdateSetItself},
        {"the update set as the current folder", FolderText(patch), ".", InstallFolderFit::UpdateSetItself},
        {"the install folder beside the current update set", FolderText(dir.Path("install")), ".",
         InstallFolderFit::Taken},
        // From the update set, where "install" would be the set's own sub-folder.
        {"a relative text", "install" + sep, ".", InstallFolderFit::NoGameProgram},
    };
    std::filesystem::path before = std::filesystem::current_path();
    // Makes the relative row count: from the set, "install" leads to a folder that does hold the
    // game, so only the relative spelling can refuse it.
    WriteFileBytes(dir.Path("patch/install/Tovalune.exe"), ToBytes("the game, in the set"));
    std::filesystem::current_path(patch);
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so a failing row does not return before the current folder is
        // restored.
        EXPECT_EQ(FitOfInstallFolder(c.folder, kGameProgramName, c.updateSet), c.fit) << c.what << ": " << c.folder;
    }
    std::filesystem::current_path(before);
}

}  // namespace
