#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cp932_win32.h"
#include "platform/os_services.h"
#include "tests/support/test_files.h"

namespace {

// The folder search's own answer, made here without the code under test.
bool SearchFindsAFile(const std::string& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideFrom932(path.c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool anyFile = false;
    do {
        anyFile = anyFile || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return anyFile;
}

// A plain name is looked at directly; the names that an open or a look by name takes otherwise
// than the folder search (a device, a stream, a dot or blank that Windows drops, the DOS
// wildcards) are left to the search. Either way the answer is the search's.
TEST(FileLookupWindowsTest, ExistsAnswersAsTheFolderSearch) {
    TempDir dir;
    WriteFileBytes(dir.Path("data.bin"), ToBytes("x"));
    std::filesystem::create_directories(dir.Path("sub"));
    const struct {
        const char* what;
        std::string path;
        bool oneFile;
    } cases[] = {
        {"a file", dir.Path("data.bin"), true},
        {"a folder", dir.Path("sub"), true},
        {"a missing file", dir.Path("missing.bin"), true},
        {"a device", "NUL", false},
        {"a device in a folder", dir.Path("con.txt"), false},
        {"a device with blanks", dir.Path("COM1 .log"), false},
        {"a stream", dir.Path("data.bin:s"), false},
        {"a DOS wildcard", dir.Path("data<bin"), false},
        {"a dot at the end", dir.Path("data.bin."), false},
        {"a blank at the end", dir.Path("data.bin "), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path.c_str()), SearchFindsAFile(c.path)) << c.what;
        EXPECT_EQ(NamesOneFile(c.path.c_str()), c.oneFile) << c.what;
    }
}

}  // namespace
