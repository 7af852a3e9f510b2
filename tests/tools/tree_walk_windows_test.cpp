// The Windows tree walk on the real system calls, under Wine in the tests: what FindFirstFile
// reports of files, folders and (where the system can make them) links goes through the
// listing rule, and each file is read only when the handle-level walk finds the file listed.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fileio/file_handle.h"
#include "fileio/content_stream.h"
#include "tests/support/test_files.h"
#include "tools/patchkit/listing_entry.h"
#include "tools/patchkit/tool_fs.h"

namespace {

void Put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string Read(const Tree& tree, const TreeFile& file, std::string* error) {
    CFileHandle handle;
    ContentRef content;
    if (!OpenTreeContent(tree, file, handle, &content, error)) return "(refused)";
    std::string bytes(content.size, '\0');
    if (content.size && handle.ReadAt(content.offset, &bytes[0], content.size) != content.size) return "(unread)";
    return bytes;
}

const TreeFile* Find(const Tree& tree, const std::string& name) {
    for (const TreeFile& file : tree.files) {
        if (file.name == name) return &file;
    }
    return nullptr;
}

// What the system reports of each entry of a folder, through the rule.
std::map<std::string, ListingAction> Decided(const std::string& folder) {
    std::map<std::string, ListingAction> decided;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return decided;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        uint32_t tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
        decided[name] = DecideListingEntry(found.dwFileAttributes, tag).action;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return decided;
}

TEST(TreeWalkWindowsTest, FilesAndFoldersAsTheSystemReportsThemAreReadThroughTheRule) {
    TempDir dir;
    CreateDirectoryA(dir.Path("tree").c_str(), nullptr);
    CreateDirectoryA(dir.Path("tree\\data").c_str(), nullptr);
    Put(dir.Path("tree\\a.txt"), "a");
    Put(dir.Path("tree\\data\\b.txt"), "bb");
    SetFileAttributesA(dir.Path("tree\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    std::map<std::string, ListingAction> decided = Decided(dir.Path("tree"));
    EXPECT_EQ(int(decided["a.txt"]), int(ListingAction::File));
    EXPECT_EQ(int(decided["data"]), int(ListingAction::Folder));

    Tree tree;
    std::string error;
    ASSERT_TRUE(ReadTree(dir.Path("tree"), &tree, &error)) << error;
    EXPECT_TRUE(tree.refused.empty());
    ASSERT_EQ(tree.files.size(), 2u);
    EXPECT_EQ(Read(tree, tree.files[0], &error), "a") << error;
    EXPECT_EQ(Read(tree, tree.files[1], &error), "bb") << error;
    SetFileAttributesA(dir.Path("tree\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file or folder put in the place of a listed one after the listing is not the file listed.
TEST(TreeWalkWindowsTest, AFileOrFolderReplacedAfterTheListingIsNotRead) {
    TempDir dir;
    CreateDirectoryA(dir.Path("tree").c_str(), nullptr);
    CreateDirectoryA(dir.Path("tree\\data").c_str(), nullptr);
    Put(dir.Path("tree\\a.txt"), "listed a");
    Put(dir.Path("tree\\data\\b.txt"), "listed b");
    Put(dir.Path("tree\\c.txt"), "listed c");
    Tree tree;
    std::string error;
    ASSERT_TRUE(ReadTree(dir.Path("tree"), &tree, &error)) << error;

    // a.txt: replaced by another file of the same size (made before the old one goes, so that
    // it cannot take over its file ID); data: the folder moved away and another put in its
    // place, with a b.txt of the same size.
    Put(dir.Path("a.new"), "secret a");
    ASSERT_TRUE(MoveFileExA(dir.Path("a.new").c_str(), dir.Path("tree\\a.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileA(dir.Path("tree\\data").c_str(), dir.Path("moved").c_str()));
    CreateDirectoryA(dir.Path("tree\\data").c_str(), nullptr);
    Put(dir.Path("tree\\data\\b.txt"), "secret b");
    for (const char* name : {"a.txt", "data\\b.txt"}) {
        SCOPED_TRACE(name);
        const TreeFile* file = Find(tree, name);
        ASSERT_NE(file, nullptr);
        error.clear();
        EXPECT_EQ(Read(tree, *file, &error), "(refused)");
        EXPECT_EQ(error, "the file changed after the tree was listed; nothing is read from it: " + std::string(name) +
                             " (in " + dir.Path("tree") + ")");
    }
    const TreeFile* untouched = Find(tree, "c.txt");
    ASSERT_NE(untouched, nullptr);
    EXPECT_EQ(Read(tree, *untouched, &error), "listed c") << error;
}

// Links, where the system makes them (Wine 8's CreateSymbolicLink says it did and makes
// nothing). No link leads a read out of the tree: one the listing reports is resolved there
// (read as its target inside the tree, refused when it leads out); one it would miss is caught
// by the handle-level walk, which finds a link where the listing found a file.
TEST(TreeWalkWindowsTest, NoLinkLeadsAReadOutOfTheTree) {
    TempDir dir;
    CreateDirectoryA(dir.Path("tree").c_str(), nullptr);
    Put(dir.Path("tree\\real.txt"), "real");
    Put(dir.Path("secret.txt"), "secret");
    CreateSymbolicLinkA(dir.Path("tree\\alias.txt").c_str(), dir.Path("tree\\real.txt").c_str(), 0);
    CreateSymbolicLinkA(dir.Path("tree\\out.txt").c_str(), dir.Path("secret.txt").c_str(), 0);
    for (const char* link : {"tree\\alias.txt", "tree\\out.txt"}) {
        DWORD attributes = GetFileAttributesA(dir.Path(link).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            GTEST_SKIP() << "the system makes no symbolic link here";
    }
    bool listedAsLinks = Decided(dir.Path("tree"))["out.txt"] == ListingAction::Link;

    Tree tree;
    std::string error;
    ASSERT_TRUE(ReadTree(dir.Path("tree"), &tree, &error)) << error;
    if (listedAsLinks) {
        ASSERT_EQ(tree.refused.size(), 1u);
        EXPECT_EQ(tree.refused[0].compare(0, 43, "a link that leads out of the tree: out.txt "), 0) << tree.refused[0];
        const TreeFile* alias = Find(tree, "alias.txt");
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(Read(tree, *alias, &error), "real") << error;
    } else {
        EXPECT_TRUE(tree.refused.empty());
        for (const char* name : {"alias.txt", "out.txt"}) {
            const TreeFile* link = Find(tree, name);
            ASSERT_NE(link, nullptr) << name;
            error.clear();
            EXPECT_EQ(Read(tree, *link, &error), "(refused)") << name;
            EXPECT_EQ(error, "the file changed after the tree was listed; nothing is read from it: " + std::string(name) +
                                 " (in " + dir.Path("tree") + ")");
        }
    }
    // real.txt swapped for a link to the secret after the listing.
    const TreeFile* real = Find(tree, "real.txt");
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(MoveFileA(dir.Path("tree\\real.txt").c_str(), dir.Path("real.moved").c_str()));
    ASSERT_TRUE(CreateSymbolicLinkA(dir.Path("tree\\real.txt").c_str(), dir.Path("secret.txt").c_str(), 0));
    EXPECT_EQ(Read(tree, *real, &error), "(refused)");
}

}  // namespace
