// The run against hostile or unlucky files: brief locks, files that are not packs, read-only
// packs, huge files, hostile pack indexes, exceptions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/error_prompt.h"
#include "engine/run_control.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "platform/brief_lock.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class HardeningTest : public RunFixture {
protected:
    std::string PromptText(const std::string& name, uint32_t code) {
        return FileErrorPromptText((install + name).c_str(), code, SystemErrorText(code));
    }
    // Holds the file open for writing, sharing nothing, for a while on another thread.
    std::thread HoldFor(const std::string& path, int ms) {
        auto held = std::make_shared<CFileHandle>();
        EXPECT_TRUE(held->OpenWrite(path.c_str()));
        return std::thread([held, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            held->Close();
        });
    }
};

// A scanner's lock of half a second, on a loose file, on a pack in pass 3 and in pass 4: the
// run waits it out without a prompt or a stop.
TEST_F(HardeningTest, BriefLocksAreWaitedOut) {
    g_nBriefLockWaitMs = 2000;
    PackBuilder game;
    game.Add("a.bin", "old");
    WriteFileBytes(Installed("game.pak"), game.Build());
    Install("loose.txt", "old");
    Patch("loose.txt", "new");
    Patch("a.bin", "new");
    struct Case {
        const char* what;
        const char* list;
        const char* locked;
    };
    const Case cases[] = {
        {"loose file", "R\tloose.txt\n", "loose.txt"},
        {"pack in the checks and the write", "I\tgame.pak\ta.bin\n", "game.pak"},
    };
    for (const Case& c : cases) {
        ScriptedHost run(install);
        g_pRunHost = &run;
        WriteList(c.list);
        std::thread lock = HoldFor(Installed(c.locked), 500);
        EXPECT_EQ(RunWorker(), 1u) << c.what;
        lock.join();
        EXPECT_EQ(run.Messages().size(), 1u) << c.what << ": only the closing message";
        EXPECT_EQ(run.Messages().back().text, kEndChanged) << c.what;
    }
    EXPECT_EQ(InstalledText("loose.txt"), "new");

    // A lock that outlasts the wait fails as before: the prompt for the entry.
    g_nBriefLockWaitMs = 300;
    Install("loose.txt", "old");
    ScriptedHost held(install);
    g_pRunHost = &held;
    held.Answer(IDCANCEL);
    WriteList("R\tloose.txt\n");
    std::thread lock = HoldFor(Installed("loose.txt"), 1500);
    EXPECT_EQ(RunWorker(), 0u);
    lock.join();
    EXPECT_EQ(held.Messages().front().text, PromptText("loose.txt", ERROR_SHARING_VIOLATION));
}

// A source that another program holds past the wait is prompted about after one wait, not
// after a second one spent opening it again once it has been looked for.
TEST_F(HardeningTest, AHeldSourceIsWaitedForOnce) {
    g_nBriefLockWaitMs = 800;
    Install("loose.txt", "old");
    Patch("loose.txt", "new");
    WriteList("R\tloose.txt\n");
    auto holder = std::make_shared<CFileHandle>();
    ASSERT_TRUE(holder->OpenWrite(Patched("loose.txt").c_str()));
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration untilPrompt{};
    host.OnMessage([&](const ScriptedHost::Message& m) {
        if (m.caption != "Copy File Access Error") return;
        untilPrompt = std::chrono::steady_clock::now() - start;
        holder->Close();
        host.Answer(IDCANCEL);
    });
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_GE(untilPrompt, std::chrono::milliseconds(800));
    EXPECT_LT(untilPrompt, std::chrono::milliseconds(1400)) << "two waits take 1,600 ms";
    EXPECT_EQ(host.Messages().front().text,
              FileErrorPromptText("loose.txt", ERROR_SHARING_VIOLATION, SystemErrorText(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(InstalledText("loose.txt"), "old");
}

// With the checks off, an I entry whose destination is no pack writes nothing into it; its
// prompt names a real error, never code 0.
TEST_F(HardeningTest, AnIEntryNeverWritesIntoAFileThatIsNoPack) {
    const std::string notAPack = "just some text that is long enough to have a header";
    Install("notes.txt", notAPack);
    Patch("a.bin", "new");
    WriteList("N\nI\tnotes.txt\ta.bin\n");
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(host.Messages().size(), 2u);
    EXPECT_EQ(host.Messages()[0].caption, "Update File Access Error");
    EXPECT_EQ(host.Messages()[0].text, PromptText("notes.txt", ERROR_BAD_FORMAT));
    EXPECT_EQ(InstalledText("notes.txt"), notAPack);
}

TEST_F(HardeningTest, NoPromptShowsCodeZero) {
    SetLastSystemError(0);
    ScriptedHost run(install);
    AskRetryAfterFileError(run, "x", "Copy File Access Error");
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0].text.find("\nerrorcode:0\n"), std::string::npos) << run.Messages()[0].text;
}

// A pack from read-only media: the I entry clears the attribute as R does, then writes.
TEST_F(HardeningTest, ReadOnlyPackIsClearedBeforeWriting) {
    PackBuilder game;
    game.Add("a.bin", "old");
    WriteFileBytes(Installed("game.pak"), game.Build());
    ASSERT_TRUE(SetReadOnly(Installed("game.pak").c_str()));
    CFileHandle refused;
    EXPECT_FALSE(refused.OpenWrite(Installed("game.pak").c_str())) << "read-only refuses writing";
    EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_ACCESS_DENIED));
    Patch("a.bin", "new");
    WriteList("I\tgame.pak\ta.bin\n");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
    CPackFile pack(Installed("game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "a.bin", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "new");
}

// Lengths are 32-bit: a file of 4 GiB or more is refused with its own code, never compared
// by its length cut to 32 bits. The files are sparse.
TEST_F(HardeningTest, FilesOf4GiBOrMoreAreRefused) {
    const std::uintmax_t fourGiB = std::uintmax_t{1} << 32;
    Patch("big.bin", "x");  // 4 GiB + 1 cut to 32 bits would be 1 byte: "x"
    Install("big.bin", "");
    std::filesystem::resize_file(Installed("big.bin"), fourGiB + 1);
    for (const char* list : {"R\tbig.bin\n", "C\tbig.bin\n"}) {
        ScriptedHost run(install);
        g_pRunHost = &run;
        run.Answer(IDCANCEL);
        WriteList(list);
        EXPECT_EQ(RunWorker(), 0u) << list;
        ASSERT_EQ(run.Messages().size(), 2u) << list;
        EXPECT_EQ(run.Messages()[0].text, PromptText("big.bin", ERROR_FILE_TOO_LARGE)) << list;
    }
    EXPECT_EQ(std::filesystem::file_size(Installed("big.bin")), fourGiB + 1);
}

// Something thrown inside the run (memory running out, say) ends it with a stop message.
TEST_F(HardeningTest, AnExceptionEndsTheRunWithAStopMessage) {
    Install("a.txt", "old");
    Patch("a.txt", "new");
    WriteList("R\ta.txt\n");
    CFileHandle lock;
    ASSERT_TRUE(lock.OpenWrite(Installed("a.txt").c_str()));
    bool thrown = false;
    host.OnMessage([&thrown](const ScriptedHost::Message&) {
        if (!thrown) {
            thrown = true;
            throw std::bad_alloc();
        }
    });
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(host.Messages().back().text, kStopCancelled);
    EXPECT_TRUE(host.Closed());
    EXPECT_FALSE(g_bRunning);
}

// A content from the source pack is never replaced by copying the loose file of that name:
// a failed write is a failed attempt.
TEST_F(HardeningTest, CopyFallbackOnlyForLooseContent) {
    PackBuilder source;
    source.Add("a.txt", "from pack");
    WriteFileBytes(Patched("src.pak"), source.Build());
    Patch("a.txt", "loose, other content");
    Install("a.txt", "old");
    ASSERT_TRUE(SetReadOnly(Installed("a.txt").c_str()));
    WriteList("P\tsrc.pak\nC\ta.txt\n");
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(host.Messages()[0].text, PromptText("a.txt", ERROR_ACCESS_DENIED));
    EXPECT_EQ(g_nUpdatedCount, 0u);
    ClearFileAttributes(Installed("a.txt").c_str());
    EXPECT_EQ(InstalledText("a.txt"), "old");
}

}  // namespace
