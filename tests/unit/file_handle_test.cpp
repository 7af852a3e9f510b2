/*
 * Exercises CFileHandle on real files in a temporary folder: opening, sharing, positions, reads
 * and writes at offsets, views and file identity. Each test starts with a fresh ten-byte data.bin
 * whose digits equal their offsets, so a wrong offset shows in the bytes read. Many checks pair a
 * result with the last system error, which has to be read before another call replaces it. A
 * writer shares nothing, so tests end it before reading the file back by name.
 */
#include "fileio/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_identity.h"
#include "platform/last_error.h"
#include "tests/support/test_files.h"

namespace {

class FileHandleTest : public ::testing::Test {
protected:
    // Must stay declared before file, whose initializer calls dir.Path.
    TempDir dir;
    std::string file = dir.Path("data.bin");
    void SetUp() override { WriteFileBytes(file, ToBytes("0123456789")); }
};

TEST_F(FileHandleTest, OpenReadOfMissingFileFailsAndStaysClosed) {
    struct Case {
        std::string path;
        uint32_t error;
    };
    // A missing name in an existing folder and a missing folder give different codes, and callers
    // can tell them apart.
    for (const Case& c : {Case{dir.Path("missing.bin"), ERROR_FILE_NOT_FOUND},
                          Case{dir.Path("nofolder") + "\\missing.bin", ERROR_PATH_NOT_FOUND}}) {
        CFileHandle h;
        // Cleared so that the code left by the previous case cannot satisfy the check below.
        SetLastSystemError(0);
        EXPECT_FALSE(h.OpenRead(c.path.c_str())) << c.path;
        EXPECT_FALSE(h.IsOpen());
        EXPECT_EQ(GetLastSystemError(), c.error) << c.path;
    }
}

TEST_F(FileHandleTest, OpeningAnOpenObjectFailsAndKeepsTheFirstHandle) {
    CFileHandle h;
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    std::string other = dir.Path("other.bin");
    EXPECT_FALSE(h.OpenRead(other.c_str()));
    EXPECT_FALSE(h.OpenWrite(other.c_str()));
    // OpenWrite creates missing files, so the absence of other.bin shows that the refusal came
    // before any file was touched.
    EXPECT_FALSE(FileExistsOnDisk(other));
    char buf[4] = {};
    // Reading from offset 0 shows that the refused opens neither replaced the first handle nor
    // moved its position.
    EXPECT_EQ(h.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
}

TEST_F(FileHandleTest, OpenWriteCreatesMissingFileEmptyAndKeepsExistingContent) {
    std::string fresh = dir.Path("fresh.bin");
    {
        CFileHandle h;
        ASSERT_TRUE(h.OpenWrite(fresh.c_str()));
        EXPECT_EQ(h.GetLength(), 0);
    }
    EXPECT_TRUE(ReadFileBytes(fresh).empty());
    {
        CFileHandle h;
        ASSERT_TRUE(h.OpenWrite(file.c_str()));
        EXPECT_EQ(h.GetLength(), 10);
        // Opening for writing does not truncate: two bytes written at offset 2 replace "23" and
        // leave the other eight alone.
        ASSERT_TRUE(h.Seek(2, FILE_BEGIN));
        EXPECT_EQ(h.Write("ab", 2), 2u);
    }
    EXPECT_EQ(ReadFileBytes(file), ToBytes("01ab456789"));
}

// Windows share modes: readers share reading only, a writer shares nothing.
TEST_F(FileHandleTest, SharingFollowsTheShareModes) {
    struct Case {
        bool firstWrites, secondWrites, secondOpens;
    };
    for (const Case& c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false},
                          Case{true, true, false}}) {
        // Declared inside the loop, so handles still open at the end of one case are released
        // before the next.
        CFileHandle first, second;
        ASSERT_TRUE(c.firstWrites ? first.OpenWrite(file.c_str()) : first.OpenRead(file.c_str()));
        SetLastSystemError(0);
        bool opened = c.secondWrites ? second.OpenWrite(file.c_str()) : second.OpenRead(file.c_str());
        EXPECT_EQ(opened, c.secondOpens) << c.firstWrites << c.secondWrites;
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
        }
        first.Close();
        CFileHandle third;
        // After two readers, second still holds the file, so third may fail and secondOpens lets
        // that pass. In the other cases second never opened, so third must succeed once first is
        // closed.
        EXPECT_TRUE(third.OpenWrite(file.c_str()) || c.secondOpens) << "closing releases the file";
    }
}

TEST_F(FileHandleTest, FolderDoesNotOpenAsFile) {
    CFileHandle h;
    EXPECT_FALSE(h.OpenRead(dir.path().c_str()));
    EXPECT_EQ(GetLastSystemError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(h.OpenWrite(dir.path().c_str()));
}

TEST_F(FileHandleTest, BackslashSeparatesFolders) {
    CFileHandle h;
    std::string withBackslash = dir.path() + "\\data.bin";
    EXPECT_TRUE(h.OpenRead(withBackslash.c_str()));
}

TEST_F(FileHandleTest, PositionAndLength) {
    CFileHandle h;
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    // The position goes to 10, then back three to 7, so a read of 8 gets only "789" and the next
    // one gets 0 bytes.
    ASSERT_TRUE(h.Seek(0, FILE_END));
    EXPECT_EQ(h.GetPosition(), h.GetLength());
    EXPECT_EQ(h.GetLength(), 10);
    ASSERT_TRUE(h.Seek(-3, FILE_CURRENT));
    EXPECT_EQ(h.GetPosition(), 7);
    char buf[8] = {};
    EXPECT_EQ(h.Read(buf, 8), 3u) << "a read at the end returns what was there";
    EXPECT_EQ(h.Read(buf, 8), 0u);
    // ReadAt goes by its own offset, so it delivers bytes although the position stands at the end.
    EXPECT_EQ(h.ReadAt(1, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "1234");
}

TEST_F(FileHandleTest, WriteAtPutsBytesAtTheirOffset) {
    CFileHandle h;
    ASSERT_TRUE(h.OpenWrite(file.c_str()));
    EXPECT_EQ(h.WriteAt(2, "ab", 2), 2u);
    // The file ends at 10, so writing at 12 leaves bytes 10 and 11 as zeros and makes the length
    // 14.
    EXPECT_EQ(h.WriteAt(12, "yz", 2), 2u) << "past the end the file grows, the gap zeroed";
    EXPECT_EQ(h.WriteAt(-1, "x", 1), 0u);
    EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    h.Close();
    // The explicit length 14 is needed because a string built from the bare literal would stop at
    // its first zero byte.
    EXPECT_EQ(ReadFileBytes(file), ToBytes(std::string("01ab456789\0\0yz", 14)));
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    EXPECT_EQ(h.WriteAt(0, "x", 1), 0u) << "a handle opened for reading writes nothing";
}

// A view of bytes 3 to 7 of "0123456789" reads as a file of its own of those five bytes, and
// nothing past them; the file it is a view of stays as it was and keeps its own reads.
TEST_F(FileHandleTest, AViewReadsOnlyItsOwnBytes) {
    CFileHandle h, view;
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    view.OpenView(h, 3, 5);
    EXPECT_TRUE(view.IsOpen());
    EXPECT_EQ(view.LengthAtOpen(), 5);
    EXPECT_EQ(view.GetLength(), 5);
    // Offsets count from the start of the view. At 3 with count 10, the read begins at file offset
    // 6 and is cut after offset 7, giving "67"; at or past 5 it gives nothing.
    const struct {
        int64_t at;
        uint32_t count;
        std::string read;
    } cases[] = {
        {0, 5, "34567"}, {1, 2, "45"}, {3, 10, "67"}, {5, 1, ""}, {9, 4, ""},
    };
    for (const auto& c : cases) {
        char buffer[16] = {};
        uint32_t got = view.ReadAt(c.at, buffer, c.count);
        EXPECT_EQ(std::string(buffer, got), c.read) << c.at << "+" << c.count;
    }
    char byte = 0;
    // Added to the view's start, -1 would land on file offset 2, a byte outside the view, so it
    // has to be refused.
    EXPECT_EQ(view.ReadAt(-1, &byte, 1), 0u);
    EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(view.WriteAt(0, "x", 1), 0u) << "nothing is written through a view";
    view.Close();
    EXPECT_FALSE(view.IsOpen());
    char all[10] = {};
    // Closing the view must leave the handle it was opened from usable.
    EXPECT_EQ(h.ReadAt(0, all, 10), 10u);
    EXPECT_EQ(std::string(all, 10), "0123456789");
}

TEST_F(FileHandleTest, SeekBeforeTheStartFailsAndOthersClearTheLastError) {
    CFileHandle h;
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    EXPECT_FALSE(h.Seek(-1, FILE_BEGIN));
    EXPECT_EQ(GetLastSystemError(), ERROR_NEGATIVE_SEEK);
    // A stale code is planted before each successful call, so a 0 afterwards proves that the call
    // itself cleared it.
    SetLastSystemError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(h.Seek(4, FILE_BEGIN));
    EXPECT_EQ(GetLastSystemError(), 0u);
    SetLastSystemError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(h.GetPosition(), 4);
    EXPECT_EQ(GetLastSystemError(), 0u);
}

TEST_F(FileHandleTest, ClosedObjectDoesNothing) {
    CFileHandle h;
    char buf[4];
    // On a closed object the planted code has to survive all the calls below, unlike on an open
    // one, where Seek and GetPosition reset it.
    SetLastSystemError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(h.Read(buf, 4), 0u);
    EXPECT_EQ(h.Write(buf, 4), 0u);
    EXPECT_EQ(h.ReadAt(0, buf, 4), 0u);
    EXPECT_EQ(h.WriteAt(0, buf, 4), 0u);
    EXPECT_FALSE(h.Seek(0, FILE_BEGIN));
    EXPECT_EQ(h.GetPosition(), 0);
    EXPECT_EQ(h.GetLength(), 0);
    EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED)) << "no system call";
    ASSERT_TRUE(h.OpenRead(file.c_str()));
    h.Close();
    // Closing twice is allowed and changes nothing.
    h.Close();
    EXPECT_FALSE(h.IsOpen());
    CFileHandle writer;
    EXPECT_TRUE(writer.OpenWrite(file.c_str())) << "the closed handle holds nothing";
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failure is
// recorded and the test goes on.
std::string IdentityOfPath(const std::string& path) {
    std::string identity;
    EXPECT_TRUE(FileIdentityOf(path.c_str(), &identity)) << path;
    return identity;
}

// Asks through an open handle instead of by name alone. The handle ends with the call, so none is
// left open on files that the test renames later.
std::string IdentityOfHandle(const std::string& path) {
    CFileHandle h;
    std::string identity;
    EXPECT_TRUE(h.OpenRead(path.c_str())) << path;
    EXPECT_TRUE(h.Identity(path.c_str(), &identity)) << path;
    return identity;
}

}  // namespace

// A file's identity is the same through any spelling of its path and through an open handle;
// it tells files apart, also a file put in the place of another and a folder put in the place
// of another, where the same names then hold different files.
TEST_F(FileHandleTest, IdentityNamesOneFileWhateverItsSpellingAndTellsFilesApart) {
    fs::create_directories(dir.Path("sub"));
    WriteFileBytes(dir.Path("sub/a.bin"), ToBytes("a"));
    std::string inSub = dir.path() + "\\sub\\a.bin";
    std::string same = IdentityOfPath(inSub);
    EXPECT_EQ(IdentityOfHandle(inSub), same);
    for (const char* spelling : {"\\sub\\.\\a.bin", "\\sub\\..\\sub\\a.bin", "/sub/a.bin"}) {
        EXPECT_EQ(IdentityOfPath(dir.path() + spelling), same) << spelling;
        EXPECT_EQ(IdentityOfHandle(dir.path() + spelling), same) << spelling;
    }
    EXPECT_NE(IdentityOfPath(file), same);

    // The same name, another file.
    fs::rename(dir.Path("sub/a.bin"), dir.Path("moved.bin"));
    // The first file was moved, not deleted, so it still exists and its identity cannot pass to
    // the new one.
    WriteFileBytes(dir.Path("sub/a.bin"), ToBytes("b"));
    EXPECT_NE(IdentityOfPath(inSub), same);
    EXPECT_NE(IdentityOfHandle(inSub), same);
    EXPECT_EQ(IdentityOfPath(dir.Path("moved.bin")), same);

    // The same folder name, another folder: its file is told apart from the first folder's.
    std::string before = IdentityOfPath(inSub);
    fs::rename(dir.Path("sub"), dir.Path("old"));
    fs::create_directories(dir.Path("sub"));
    WriteFileBytes(dir.Path("sub/a.bin"), ToBytes("c"));
    EXPECT_NE(IdentityOfPath(inSub), before);
    // Renaming the parent folder leaves the identity of the file inside it unchanged.
    EXPECT_EQ(IdentityOfPath(dir.Path("old/a.bin")), before);
}
