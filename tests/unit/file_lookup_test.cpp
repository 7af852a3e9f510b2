#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_services.h"
#include "tests/support/test_files.h"

namespace {

// Whether a file is there, looked at by its name or searched for with wildcards: a file, a
// folder, a missing name. Only a name without wildcards may be answered by an open of it.
TEST(FileLookupTest, ExistsFindsFilesNotFolders) {
    TempDir dir;
    WriteFileBytes(dir.Path("data.bin"), ToBytes("x"));
    std::filesystem::create_directories(dir.Path("sub"));
    const struct {
        const char* what;
        std::string path;
        bool exists;
        bool oneFile;  // whether an open that succeeds may answer instead of the search
    } cases[] = {
        {"a file", dir.Path("data.bin"), true, true},
        {"a folder", dir.Path("sub"), false, true},
        {"a missing file", dir.Path("missing.bin"), false, true},
        {"in a missing folder", dir.Path("missing") + "\\data.bin", false, true},
        {"a wildcard that matches a file", dir.Path("d*.bin"), true, false},
        {"a wildcard that matches only a folder", dir.Path("s?b"), false, false},
        {"a wildcard that matches nothing", dir.Path("x*"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path.c_str()), c.exists) << c.what;
        EXPECT_EQ(NamesOneFile(c.path.c_str()), c.oneFile) << c.what;
    }
}

}  // namespace
