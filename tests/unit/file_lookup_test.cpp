#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_services.h"
#include "tests/support/test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/cp932_win32.h"
#endif

namespace {

#ifdef _WIN32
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
#endif

// Whether a file is there is answered as the folder search answers it, whether the name is
// looked at directly or searched for: a file, a folder, a missing name, wildcards, and on
// Windows the names that an open or a look by name takes otherwise than the search (a device,
// a stream, a dot or blank that Windows drops, its DOS wildcards), which only the search answers.
TEST(FileLookupTest, ExistsAnswersAsTheFolderSearch) {
    TempDir dir;
    WriteFileBytes(dir.Path("data.bin"), ToBytes("x"));
    std::filesystem::create_directories(dir.Path("sub"));
    struct Case {
        const char* what;
        std::string path;
        int exists;  // 1 or 0; -1: as the search answers on this system
        bool oneFile;  // whether an open that succeeds may answer instead of the search
    };
    const Case cases[] = {
        {"a file", dir.Path("data.bin"), 1, true},
        {"a folder", dir.Path("sub"), 0, true},
        {"a missing file", dir.Path("missing.bin"), 0, true},
        {"in a missing folder", dir.Path("missing") + "\\data.bin", 0, true},
        {"a wildcard that matches a file", dir.Path("d*.bin"), 1, false},
        {"a wildcard that matches only a folder", dir.Path("s?b"), 0, false},
        {"a wildcard that matches nothing", dir.Path("x*"), 0, false},
#ifdef _WIN32
        {"a device", "NUL", -1, false},
        {"a device in a folder", dir.Path("con.txt"), -1, false},
        {"a device with blanks", dir.Path("COM1 .log"), -1, false},
        {"a stream", dir.Path("data.bin:s"), -1, false},
        {"a DOS wildcard", dir.Path("data<bin"), -1, false},
        {"a dot at the end", dir.Path("data.bin."), -1, false},
        {"a blank at the end", dir.Path("data.bin "), -1, false},
#endif
    };
    for (const Case& c : cases) {
        if (c.exists >= 0) {
            EXPECT_EQ(FileExists(c.path.c_str()), c.exists == 1) << c.what;
        }
#ifdef _WIN32
        EXPECT_EQ(FileExists(c.path.c_str()), SearchFindsAFile(c.path)) << c.what;
#endif
        EXPECT_EQ(NamesOneFile(c.path.c_str()), c.oneFile) << c.what;
    }
}

}  // namespace
