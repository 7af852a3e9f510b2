// A small volume: the install folder on a tmpfs of 1 MiB, mounted for the test (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/run_control.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "tests/support/pack_builder.h"
#include "tests/support/run_fixture.h"

namespace {

class FreeSpaceTest : public RunFixture {
protected:
    std::string volume;
    bool mounted = false;

    void SetUp() override {
        RunFixture::SetUp();
        volume = root.Path("volume");
        std::filesystem::create_directories(volume);
        mounted = mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted) return;
        host.SetFolder(volume + "/");
        install = volume + "/";
    }
    void TearDown() override {
        if (mounted) umount(volume.c_str());
        RunFixture::TearDown();
    }
    uint64_t FreeBytes() {
        struct statvfs vfs;
        return statvfs(volume.c_str(), &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
    }
};

// New C files, the growth of R files and of packs together need more than the volume holds:
// the run stops before any change and says how much more is needed, in MiB rounded up.
TEST_F(FreeSpaceTest, ShortOfSpaceStopsBeforeAnyChange) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    PackBuilder game;
    game.Add("a.bin", "a");
    WriteFileBytes(install + "game.pak", game.Build());
    WriteFileBytes(install + "r.bin", Bytes(100000, 'r'));
    WriteFileBytes(Patched("new.bin"), Bytes(600000, 'n'));
    WriteFileBytes(Patched("r.bin"), Bytes(300000, 'R'));
    WriteFileBytes(Patched("a.bin"), Bytes(400000, 'A'));
    WriteList("C\tnew.bin\nR\tr.bin\nI\tgame.pak\ta.bin\n");
    uint64_t needed = 600000 + (300000 - 100000) + 400000;
    uint64_t freeBytes = FreeBytes();
    ASSERT_GT(needed, freeBytes);
    uint64_t mib = (needed - freeBytes + (1u << 20) - 1) >> 20;
    Bytes packBefore = ReadFileBytes(install + "game.pak");

    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].caption, kStopCaption);
    EXPECT_EQ(host.Messages()[0].text, "ディスクの空き容量が足りません。あと " + std::to_string(mib) +
                                           " MB の空き容量が必要です。空き容量を増やしてから、もう一度更新してください。"
                                           "更新処理を中止します。");
    EXPECT_FALSE(FileExistsOnDisk(install + "new.bin"));
    EXPECT_EQ(ReadFileBytes(install + "r.bin"), Bytes(100000, 'r'));
    EXPECT_EQ(ReadFileBytes(install + "game.pak"), packBefore);

    // What fits is written.
    ScriptedHost again(install);
    g_pRunHost = &again;
    WriteList("R\tr.bin\nI\tgame.pak\ta.bin\n");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(again.Messages().back().text, kEndChanged);
}

// Space is counted where each file really lies, in its volume's allocation units: 300 new files
// of one byte take 300 clusters, more than the 1 MiB volume has.
TEST_F(FreeSpaceTest, SmallFilesTakeWholeClusters) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    std::string list;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        Patch(name, "x");
        list += "C\t" + name + "\n";
    }
    WriteList(list);
    ASSERT_LT(FreeBytes(), 300u * 4096u);
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].text.find("ディスクの空き容量が足りません。"), 0u) << host.Messages()[0].text;
    EXPECT_FALSE(FileExistsOnDisk(install + "f0.txt"));
}

// A folder of the install that is a link to another, small volume: its files are counted
// against that volume, not the install folder's.
TEST_F(FreeSpaceTest, AFolderLinkedToASmallVolumeIsCountedThere) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    std::string large = root.Path("large") + "/";
    std::filesystem::create_directories(large);
    std::filesystem::create_directory_symlink(volume, large + "data");
    ScriptedHost onLarge(large);
    g_pRunHost = &onLarge;
    WriteFileBytes(large + "r.bin", Bytes(10, 'r'));
    WriteFileBytes(Patched("r.bin"), Bytes(20, 'R'));
    std::filesystem::create_directories(Patched("data"));
    WriteFileBytes(Patched("data/new.bin"), Bytes(2000000, 'n'));
    WriteList("R\tr.bin\nC\tdata/new.bin\n");
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(onLarge.Messages().size(), 1u);
    EXPECT_EQ(onLarge.Messages()[0].text.find("ディスクの空き容量が足りません。"), 0u) << onLarge.Messages()[0].text;
    EXPECT_EQ(ReadFileBytes(large + "r.bin"), Bytes(10, 'r')) << "nothing is written before the stop";
    EXPECT_FALSE(FileExistsOnDisk(volume + "/new.bin"));
}

// With "UpDate.sum", a replaced file is copied whole into a new file beside it, which replaces
// it only once checked: until then the old and the new content are both on the volume. A file
// of the same size grows by nothing, but its copy needs all of its clusters: a volume with less
// room than that must stop the run before any change, not at that entry.
TEST_F(FreeSpaceTest, ACheckedCopyNeedsRoomForTheWholeNewFile) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    WriteFileBytes(install + "a.txt", ToBytes("old a"));
    WriteFileBytes(install + "big.bin", Bytes(600000, 'o'));
    WriteFileBytes(Patched("a.txt"), ToBytes("new a"));
    WriteFileBytes(Patched("big.bin"), Bytes(600000, 'n'));
    WriteList("R\ta.txt\r\nR\tbig.bin\r\n");
    std::vector<DigestLine> lines;
    for (const char* name : {"UpDate.lst", "a.txt", "big.bin"}) {
        DigestLine line;
        line.name = name;
        CFileHandle file;
        ASSERT_TRUE(file.OpenRead(Patched(name).c_str()));
        ASSERT_TRUE(DigestOfFile(file, &line.size, line.sha256));
        lines.push_back(line);
    }
    WriteFileBytes(Patched("UpDate.sum"), ToBytes(FormatDigestFile(DigestFile{1, "", lines, {}})));
    ASSERT_LT(FreeBytes(), 600000u) << "the volume must hold the old file but not a second copy";
    host.Answer(IDCANCEL);  // a prompt about the copy is given up

    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages()[0].text.find("ディスクの空き容量が足りません。"), 0u) << host.Messages()[0].text;
    EXPECT_EQ(ReadFileBytes(install + "a.txt"), ToBytes("old a")) << "nothing is written before the stop";
    EXPECT_EQ(ReadFileBytes(install + "big.bin"), Bytes(600000, 'o'));
}

// The growth of a pack counts as well when an earlier entry of the list brings the pack whole:
// a C that creates it (with the checks off, which let an I entry name a pack not there yet), or
// an R that replaces it. An I entry's 600,000 bytes into that pack and
// a new file of 500,000 bytes need more than the volume holds: the run stops before any change,
// as it does when the pack is the one installed.
TEST_F(FreeSpaceTest, TheGrowthOfAPackThatAnEarlierEntryBringsIsCounted) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    const Bytes brought = PackBuilder().Add("b.bin", "b").Build();
    const struct {
        const char* what;
        const char* list;
        bool installed;  // game.pak is there before the run
    } cases[] = {
        {"into the installed pack", "C\tnew.bin\nI\tgame.pak\ta.bin\n", true},
        {"into a pack that R brings", "C\tnew.bin\nR\tgame.pak\nI\tgame.pak\ta.bin\n", true},
        {"into a pack that C brings", "N\nC\tnew.bin\nC\tgame.pak\nI\tgame.pak\ta.bin\n", false},
    };
    WriteFileBytes(Patched("new.bin"), Bytes(500000, 'n'));
    WriteFileBytes(Patched("a.bin"), Bytes(600000, 'A'));
    WriteFileBytes(Patched("game.pak"), brought);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(install + "new.bin");
        std::filesystem::remove(install + "game.pak");
        if (c.installed) WriteFileBytes(install + "game.pak", PackBuilder().Add("a.bin", "a").Build());
        WriteList(c.list);
        const bool packThere = FileExistsOnDisk(install + "game.pak");
        const Bytes packBefore = packThere ? ReadFileBytes(install + "game.pak") : Bytes();
        uint64_t freeBytes = FreeBytes();
        uint64_t needed = 500000 + 600000;
        ASSERT_GT(needed, freeBytes);
        ScriptedHost run(install);
        g_pRunHost = &run;
        run.Answer(IDCANCEL);  // a write that finds the volume full is asked about: Cancel
        EXPECT_EQ(RunWorker(), 0u);
        ASSERT_FALSE(run.Messages().empty());
        EXPECT_EQ(run.Messages()[0].caption, kStopCaption) << run.Messages()[0].text;
        EXPECT_EQ(run.Messages()[0].text.rfind("ディスクの空き容量が足りません。", 0), 0u) << run.Messages()[0].text;
        EXPECT_FALSE(FileExistsOnDisk(install + "new.bin")) << "the run wrote before it ran short of space";
        EXPECT_EQ(FileExistsOnDisk(install + "game.pak"), packThere);
        if (packThere) {
            EXPECT_EQ(ReadFileBytes(install + "game.pak"), packBefore);
        }
    }
}

// R replaces a pack of one entry, a.bin, with one of 12,000 entries that lacks it: the I entry
// after it adds a.bin to the new pack, which copies the new pack's whole index (240,000 bytes).
// With a new file of 500,000 bytes and the new pack itself that is more than the volume holds;
// counted against the pack that R replaces, where a.bin is a repoint of one byte, it fits.
TEST_F(FreeSpaceTest, AnAddIntoAPackThatRBringsIsCountedWithThatPacksIndex) {
    if (!mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): free space not tested";
    PackBuilder many;
    char name[16];
    for (int k = 0; k < 12000; ++k) {
        std::snprintf(name, sizeof name, "e%05d", k);
        many.Add(name, "");
    }
    const Bytes brought = many.Build();
    // Header, each name with its zero byte, no contents, and the index.
    ASSERT_EQ(brought.size(), 24u + 12000u * 7 + 12000u * 20);
    WriteFileBytes(install + "game.pak", PackBuilder().Add("a.bin", "a").Build());
    const Bytes installed = ReadFileBytes(install + "game.pak");
    WriteFileBytes(Patched("game.pak"), brought);
    WriteFileBytes(Patched("new.bin"), Bytes(500000, 'n'));
    WriteFileBytes(Patched("a.bin"), Bytes(1, 'A'));
    WriteList("C\tnew.bin\nR\tgame.pak\nI\tgame.pak\ta.bin\n");
    // The add appends name and content, then the 12,000 records and its own.
    uint64_t needed = 500000 + (brought.size() - installed.size()) + 6 + 1 + 12001 * 20;
    ASSERT_GT(needed, FreeBytes());
    host.Answer(IDCANCEL);  // a write that finds the volume full is asked about: Cancel

    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages()[0].caption, kStopCaption) << host.Messages()[0].text;
    EXPECT_EQ(host.Messages()[0].text.rfind("ディスクの空き容量が足りません。", 0), 0u) << host.Messages()[0].text;
    EXPECT_FALSE(FileExistsOnDisk(install + "new.bin")) << "the run wrote before it ran short of space";
    EXPECT_EQ(ReadFileBytes(install + "game.pak"), installed);
}

}  // namespace
