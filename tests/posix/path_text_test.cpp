// An install folder named with characters that code page 932 has no form for, on the POSIX
// layer with code page 932 list names (as patchkit runs it): the run finds and writes every
// file, and Setup.log records the folder as an ANSI call would.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/run_control.h"
#include "pack/pack_entry_update.h"
#include "platform/path_posix.h"
#include "base/path_text.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_reader.h"
#include "tests/support/run_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    const char* what;
    std::string utf8;      // as the file system names it
    std::string pathText;  // as the dialog hands it to the run
    std::string ansi;      // as Setup.log records it
};

void PrintTo(const Folder& folder, std::ostream* out) { *out << folder.what; }

class UnicodeFolderTest : public RunFixture, public ::testing::WithParamInterface<Folder> {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        UseCp932FileNames(true);
    }
    void TearDown() override {
        UseCp932FileNames(false);
        RunFixture::TearDown();
    }
};

TEST_P(UnicodeFolderTest, UpdateAppliesAndRerunChangesNothing) {
    const Folder& folder = GetParam();
    const std::string onDisk = root.Path(folder.utf8) + "/";
    fs::create_directories(onDisk);
    host.SetFolder(root.path() + "/" + folder.pathText);

    const std::string name932 = "\x83\x66\x81\x5B\x83\x5E.txt";  // データ.txt
    WriteFileBytes(onDisk + "Setup.log", ToBytes(""));
    WriteFileBytes(onDisk + "replace.txt", ToBytes("old"));
    PackBuilder game;
    game.Add("Data\\A.bin", "old a");
    WriteFileBytes(onDisk + "game.pak", game.Build());
    PackBuilder source;
    source.Add("Data\\A.bin", "new a");
    WriteFileBytes(Patched("src.pak"), source.Build());
    Patch("データ.txt", "new");
    Patch("replace.txt", "replaced");
    WriteList("C\t" + name932 + "\r\nR\treplace.txt\r\nP\tsrc.pak\r\nI\tgame.pak\tData\\A.bin\r\n");

    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kEndCaption) + "|" + kEndChanged});
    EXPECT_EQ(ReadFileBytes(onDisk + "データ.txt"), ToBytes("new"));
    EXPECT_EQ(ReadFileBytes(onDisk + "replace.txt"), ToBytes("replaced"));
    ReadPack pack = ReadPackFile(onDisk + "game.pak");
    ASSERT_EQ(pack.contents.size(), 1u);
    EXPECT_EQ(pack.contents.begin()->second, "new a");
    const Bytes log = ToBytes("F\t" + root.path() + "/" + folder.ansi + name932 + "\r\n");
    EXPECT_EQ(ReadFileBytes(onDisk + "Setup.log"), log);

    const Bytes packBefore = ReadFileBytes(onDisk + "game.pak");
    g_nUpdatedCount = 0;
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes().back(), std::string(kEndCaption) + "|" + kEndUpToDate);
    EXPECT_EQ(ReadFileBytes(onDisk + "game.pak"), packBefore);
    EXPECT_EQ(ReadFileBytes(onDisk + "Setup.log"), log);
}

// A folder whose text takes more than 255 bytes while it counts at most 255 (an escaped
// character takes five bytes and counts two) is updated as any other.
TEST_F(UnicodeFolderTest, FolderWhoseTextIsLongerThanItCounts) {
    std::string utf8, pathText;
    for (int i = 0; i < 60; ++i) {
        utf8 += "가";
        pathText += "\xFF" "AC00";
    }
    const std::string onDisk = root.Path(utf8) + "/";
    fs::create_directories(onDisk);
    const std::string folderText = root.path() + "/" + pathText + "/";
    ASSERT_GT(folderText.size(), 255u);
    ASSERT_LE(PathTextLength(folderText), 250u);
    host.SetFolder(folderText);
    WriteFileBytes(onDisk + "a.txt", ToBytes("old"));
    Patch("a.txt", "new");
    WriteList("R\ta.txt\r\n");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes().back(), std::string(kEndCaption) + "|" + kEndChanged);
    EXPECT_EQ(ReadFileBytes(onDisk + "a.txt"), ToBytes("new"));
}

// A list name's bytes are checked to stay in their folder; no escape in them may turn into a
// dot or a separator on its way to the file system.
TEST(PathTextTest, EscapesOfAsciiReachTheFileSystemAsTheyStand) {
    const std::string climbing = "in\\\xFF" "002E\xFF" "002E\\\xFF" "005Cx";
    EXPECT_EQ(ToNativePath(climbing.c_str()), "in/\xFF" "002E\xFF" "002E/\xFF" "005Cx");
    EXPECT_EQ(ToNativePath("in\\Ren\xFF" "00E9"), "in/René");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnicodeFolderTest,
    ::testing::Values(Folder{"e_acute", "René/Games", "Ren\xFF" "00E9/Games/", "Ren?/Games/"},
                      Folder{"hangul", "김민수/Games", "\xFF" "AE40\xFF" "BBFC\xFF" "C218/Games/", "\?\?\?/Games/"},
                      Folder{"astral", "😀/トヴァルーン",
                             "\xFF" "D83D\xFF" "DE00/\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93/",
                             "?/\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93/"}),
    [](const ::testing::TestParamInfo<Folder>& info) { return std::string(info.param.what); });

}  // namespace
