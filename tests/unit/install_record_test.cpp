/*
 * Checks AppendInstallLog against a real Setup.log in a temporary folder, comparing the file byte
 * for byte after each call or group of calls. The cases cover what is appended, and when the log
 * is left untouched or not created.
 */
#include "engine/install_record.h"

#include <gtest/gtest.h>

#include "platform/os_services.h"
#include "tests/support/test_files.h"

namespace {

class InstallRecordTest : public ::testing::Test {
protected:
    // Must stay the first member, since the two below are initialised from it.
    TempDir dir;
    std::string folder = dir.Path("") ;
    std::string log = dir.Path("Setup.log");
};

// The log gets exactly F, tab, the path as given, CR LF, behind whatever it held.
TEST_F(InstallRecordTest, AppendsOneLinePerCall) {
    struct Case {
        const char* what;
        std::string before;
        std::vector<std::string> paths;
        std::string after;
    };
    // The last character's second byte is 0x5C, the code of a backslash, so treating the path as
    // single bytes could damage it.
    const std::string sjis = "C:\\\x83\x67\x83\x94\x83\x40\\\x83\x5C.txt";
    const Case cases[] = {
        {"empty log", "", {"C:\\Game\\a.txt"}, "F\tC:\\Game\\a.txt\r\n"},
        {"two calls in order", "head\r\n", {"x", "y"}, "head\r\nF\tx\r\nF\ty\r\n"},
        {"last line without line end", "F\tz", {"x"}, "F\tzF\tx\r\n"},
        {"end-of-file mark removed", "F\tz\r\n\x1A", {"x"}, "F\tz\r\nF\tx\r\n"},
        {"only the last 0x1A", "\x1A" "a\x1A\x1A", {"x"}, "\x1A" "a\x1A" "F\tx\r\n"},
        {"Shift-JIS path unchanged", "", {sjis}, "F\t" + sjis + "\r\n"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(log, ToBytes(c.before));
        for (const std::string& p : c.paths) EXPECT_TRUE(AppendInstallLog(p.c_str(), folder.c_str())) << c.what;
        EXPECT_EQ(ReadFileBytes(log), ToBytes(c.after)) << c.what;
    }
}

TEST_F(InstallRecordTest, NeverCreatesTheLog) {
    EXPECT_FALSE(AppendInstallLog("x", folder.c_str()));
    EXPECT_FALSE(FileExistsOnDisk(log));
    // With a log now present, the next failure can only come from the folder text.
    WriteFileBytes(log, ToBytes("kept"));
    std::string noSeparator = dir.path();  // "D:\Game" gives "D:\GameSetup.log"
    EXPECT_FALSE(AppendInstallLog("x", noSeparator.c_str()));
    EXPECT_FALSE(FileExistsOnDisk(noSeparator + "Setup.log"));
    EXPECT_EQ(ReadFileBytes(log), ToBytes("kept"));
}

// True here does not mean that a line was written.
TEST_F(InstallRecordTest, ReadOnlyLogIsLeftAlone) {
    WriteFileBytes(log, ToBytes("kept"));
    ASSERT_TRUE(SetReadOnly(log.c_str()));
    EXPECT_TRUE(AppendInstallLog("x", folder.c_str()));
    EXPECT_EQ(ReadFileBytes(log), ToBytes("kept"));
    // Windows does not delete read-only files, so the mark is cleared before cleanup.
    ClearFileAttributes(log.c_str());
}

}  // namespace
