// POSIX locks are advisory: a program that ignores them can write a file of the update set in
// place while the run holds it. Pass 4 then checks every copy against the digest that pass 1
// read, and a copy that differs stops the run with nothing of it in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "engine/digest_file.h"
#include "engine/digest_jobs.h"
#include "engine/file_digest.h"
#include "engine/loose_file.h"
#include "engine/run_control.h"
#include "fileio/file_handle.h"
#include "tests/support/pack_builder.h"
#include "tests/support/run_fixture.h"

namespace {

class CheckedCopyTest : public RunFixture {};

// Writes over the byte at offset without any lock, as a program that ignores them would.
void Overwrite(const std::string& path, off_t offset) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, "!", 1, offset), 1);
    close(fd);
}

TEST_F(CheckedCopyTest, ACopyThatDiffersFromTheCheckStopsWithNothingOfItInPlace) {
    PackBuilder source;
    source.Add("p.bin", "from the pack");
    Bytes sourcePack = source.Build();
    const off_t entryAt = off_t(source.placed[0].dataOffset);
    const struct {
        const char* why;
        const char* list;
        const char* changed;  // the set's file written in place
        off_t at;
        const char* named;
    } cases[] = {
        {"a loose file from a loose source", "R\tr.txt\r\n", "r.txt", 0, "r.txt"},
        {"a pack entry from a loose source", "I\tgame.pak\tl.bin\tg.bin\r\n", "l.bin", 2, "l.bin"},
        {"a pack entry from the source pack", "P\tsrc.pak\r\nI\tgame.pak\tp.bin\tg.bin\r\n", "src.pak", entryAt,
         "src.pak"},
        {"a new loose file from the source pack", "P\tsrc.pak\r\nC\tp.bin\r\n", "src.pak", entryAt + 4, "src.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root.Path("install"));
        std::filesystem::create_directories(root.Path("install"));
        Install("r.txt", "old r");
        Install("held.txt", "old");
        WriteFileBytes(Installed("game.pak"), PackBuilder().Add("g.bin", "old g").Build());
        Patch("held.txt", "new");
        Patch("r.txt", "new r, as checked");
        Patch("l.bin", "loose, as checked");
        WriteFileBytes(Patched("src.pak"), sourcePack);
        WriteList(std::string("R\theld.txt\r\n") + c.list);
        std::vector<std::string> summed{"UpDate.lst", "held.txt", c.changed};
        Patch("UpDate.sum", SumOfPatched(summed));
        // Held for reading: the destination check before pass 4 asks about it, after pass 1.
        auto holder = std::make_shared<CFileHandle>();
        ASSERT_TRUE(holder->OpenRead(Installed("held.txt").c_str()));
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        fresh.OnMessage([&](const ScriptedHost::Message& m) {
            if (m.caption != "Copy File Access Error") return;
            Overwrite(Patched(c.changed), c.at);
            holder->Close();
            fresh.Answer(IDRETRY);
        });
        holder->Close();
        auto before = InstallSnapshot();
        ASSERT_TRUE(holder->OpenRead(Installed("held.txt").c_str()));
        EXPECT_EQ(RunWorker(), 0u);
        ASSERT_FALSE(fresh.Messages().empty());
        EXPECT_EQ(fresh.Messages().back().text, "更新ファイル「" + std::string(c.named) +
                                                    "」が壊れています。更新ファイルをもう一度ダウンロードしてください。"
                                                    "更新処理を中止します。");
        auto after = InstallSnapshot();
        after["held.txt"] = before["held.txt"];  // the entry before the changed one was applied
        EXPECT_EQ(after, before) << "the changed entry left nothing, no work file either";
    }
}

// The checked copy of a large file is written beside its destination as "NAME~UpDate.new". A
// folder of that name in the install is in the copy's way as much as a folder in the way of the
// compaction's work file: it is seen before the first write, so the run is asked about it (and,
// cancelled, stops) with nothing changed, never after the entries before it are written. A small
// file is checked in memory: no file is made beside it, and the folder is none of the run's
// business.
TEST_F(CheckedCopyTest, AFolderInTheWayOfACheckedCopyIsSeenBeforeTheFirstWrite) {
    const std::string large(kCheckedInMemoryBytes + 1, 'n');
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "a small file" : "a large file");
        std::filesystem::remove_all(root.Path("install"));
        std::filesystem::create_directories(root.Path("install"));
        Install("a.txt", "old a");
        Install("r.txt", "old r");
        Patch("a.txt", "new a");
        Patch("r.txt", small ? "new r" : large);
        WriteList("R\ta.txt\r\nR\tr.txt\r\n");
        Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "a.txt", "r.txt"}));
        std::filesystem::create_directories(Installed("r.txt~UpDate.new"));
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        fresh.Answer(IDCANCEL);  // a prompt about the copy is given up

        EXPECT_EQ(RunWorker(), small ? 1u : 0u);
        EXPECT_EQ(InstalledText("a.txt"), small ? "new a" : "old a") << "the run wrote before it met the folder";
        EXPECT_EQ(InstalledText("r.txt"), small ? "new r" : "old r");
        EXPECT_TRUE(std::filesystem::is_directory(Installed("r.txt~UpDate.new")));
    }
}

// The checked copy replaces its destination by a rename. Update.exe writes a destination in
// place: through a symbolic link to the file it leads to, keeping the file's permissions. The
// copy must do the same, or patchkit apply leaves another install than Update.exe would.
TEST_F(CheckedCopyTest, ACheckedCopyReplacesTheContentNotTheFile) {
    Install("run.sh", "old run");
    ASSERT_EQ(chmod(Installed("run.sh").c_str(), 0755), 0);
    Install("real.txt", "old linked");
    std::filesystem::create_symlink("real.txt", Installed("link.txt"));
    Patch("run.sh", "new run");
    Patch("link.txt", "new linked");
    WriteList("R\trun.sh\r\nR\tlink.txt\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "run.sh", "link.txt"}));

    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(InstalledText("run.sh"), "new run");
    struct stat st = {};
    ASSERT_EQ(stat(Installed("run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the replaced file lost its permissions";
    EXPECT_TRUE(std::filesystem::is_symlink(Installed("link.txt"))) << "the link was replaced by a file";
    EXPECT_EQ(InstalledText("real.txt"), "new linked");
}

// A file of the set whose length changes between its open and its hashing: the run took the
// length at the open, the hashing sees the file as the publisher made it. Its copy has no digest
// to be checked against, and the set counts as damaged before anything is written, never as a
// copy made unchecked (written over with other bytes afterwards, it would install those).
TEST_F(CheckedCopyTest, ALengthThatChangesBetweenOpenAndHashingIsADamagedSet) {
    const std::string genuine = "new r, as the publisher made it";
    const std::string hostile = "hostile bytes of another length, installed unchecked";
    Install("r.txt", "old r");
    Install("held.txt", "old");
    Patch("held.txt", "new");
    Patch("r.txt", genuine);
    WriteList("R\tr.txt\r\nR\theld.txt\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "r.txt", "held.txt"}));
    Patch("r.txt", "short");  // what the open sees
    static std::string s_genuinePath, s_genuine;
    s_genuinePath = Patched("r.txt");
    s_genuine = genuine;
    g_pfnBeforeDigest = [](const std::string& name) {
        if (name != "r.txt") return;
        int fd = open(s_genuinePath.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, s_genuine.data(), s_genuine.size()), ssize_t(s_genuine.size()));
        close(fd);
    };
    // Held for reading: the check before the first write asks about it, after pass 1; by then the
    // set's file holds the hostile bytes.
    auto holder = std::make_shared<CFileHandle>();
    ASSERT_TRUE(holder->OpenRead(Installed("held.txt").c_str()));
    host.OnMessage([&](const ScriptedHost::Message& m) {
        if (m.caption != "Copy File Access Error") return;
        WriteFileBytes(Patched("r.txt"), ToBytes(hostile));
        holder->Close();
        host.Answer(IDRETRY);
    });
    auto before = InstallSnapshot();
    uint32_t exit = RunWorker();
    g_pfnBeforeDigest = nullptr;
    holder->Close();
    EXPECT_EQ(exit, 0u);
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages().back().text,
              "更新ファイル「r.txt」が壊れています。更新ファイルをもう一度ダウンロードしてください。"
              "更新処理を中止します。");
    EXPECT_EQ(InstallSnapshot(), before);
}

}  // namespace
