#include <gtest/gtest.h>
#include "platform/destination_probe.h"
#include <map>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/destination_preflight.h"
#include "engine/error_prompt.h"
#include "pack/pack_growth.h"
#include "engine/run_control.h"
#include "engine/source_pack.h"
#include "fileio/file_handle.h"
#include "platform/brief_lock.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/write_watch.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const uint64_t kLimit = uint64_t{1} << 31;

// position: the record of that name before the run, -1 for none.
PlannedPackEntry Planned(const char* name, uint32_t size, int32_t position, bool unchanged = false,
                         bool batchEndsBefore = false) {
    PlannedPackEntry entry;
    entry.name = name;
    entry.size = size;
    entry.position = position;
    entry.unchanged = unchanged;
    entry.batchEndsBefore = batchEndsBefore;
    return entry;
}

// Growth worked out by hand from the layout: an add appends name + zero + content; a batch's
// commit whose adds find no room that the run left appends an index of (records + its adds +
// entries still ahead after its last) * 20 bytes. Entries in a row make one batch.
TEST(PackGrowthTest, AddsUpWhatTheApplyPassAppends) {
    struct Case {
        const char* what;
        uint32_t records;
        std::vector<PlannedPackEntry> planned;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"repoint", 2, {Planned("a", 100, 0)}, 100},
        {"unchanged", 2, {Planned("a", 100, 0, true)}, 0},
        {"add", 2, {Planned("ab", 10, -1)}, 3 + 10 + 3 * 20},
        {"empty add writes nothing", 2, {Planned("ab", 0, -1)}, 0},
        {"second add fills the room", 1, {Planned("a", 5, -1), Planned("b", 7, -1)}, (2 + 5 + 3 * 20) + (2 + 7)},
        {"added, then repointed in another case", 0, {Planned("X", 4, -1), Planned("x", 6, -1)},
         (2 + 4) + 6 + 1 * 20},
        {"add, repoint, add", 3, {Planned("n1", 1, -1), Planned("old", 5, 1), Planned("n2", 2, -1)},
         (3 + 1) + 5 + (3 + 2) + 5 * 20},
        {"an add in a later batch fills the room", 1, {Planned("a", 5, -1), Planned("b", 7, -1, false, true)},
         (2 + 5 + 3 * 20) + (2 + 7)},
    };
    for (const Case& c : cases) {
        // The index at 24: no record's fields lie across a sector.
        PackGrowth growth = SumPackGrowth(1000, 24, c.records, c.planned);
        EXPECT_EQ(growth.bytes, c.bytes) << c.what;
        EXPECT_FALSE(growth.passesLimit) << c.what;
    }
}

// What the run leaves referenced by nothing, worked out by hand: a repoint frees the content its
// record had (its size before the run, or what this run wrote before); an index replaced by a
// new one frees its records and the room after it; room no add filled stays free at the end.
TEST(PackGrowthTest, CountsWhatTheRunLeavesDead) {
    struct Case {
        const char* what;
        std::vector<PlannedPackEntry> planned;
        uint64_t freed;
    };
    auto repoint = [](const char* name, uint32_t size, int32_t position, uint32_t oldSize) {
        PlannedPackEntry entry = Planned(name, size, position);
        entry.oldSize = oldSize;
        return entry;
    };
    const Case cases[] = {
        {"repoint in place", {repoint("a", 10, 1, 50)}, 50},
        {"one record repointed twice", {repoint("a", 10, 1, 50), repoint("a", 20, 1, 50)}, 50 + 10},
        {"unchanged", {Planned("a", 10, 1, true)}, 0},
        {"add: the old index of 3 records", {Planned("n", 5, -1)}, 3 * 20},
        {"add with room for an entry that turns out unchanged", {Planned("n", 5, -1), Planned("a", 1, 0, true)},
         3 * 20 + 1 * 20},
        {"added, then repointed", {Planned("n", 5, -1), Planned("N", 7, -1)}, 3 * 20 + 5},
        {"a later batch's add fills the room", {Planned("n", 5, -1), Planned("m", 6, -1, false, true)}, 3 * 20},
    };
    for (const Case& c : cases) {
        PackGrowth growth = SumPackGrowth(1000, 24, 3, c.planned);
        EXPECT_EQ(growth.freed, c.freed) << c.what;
    }
}

// A commit whose repoint writes a record's 8 bytes across a 512-byte sector appends a whole new
// index instead, with room for the entries still ahead; each batch is one commit. Worked out by
// hand from a pack of 1000 bytes whose 2 records lie at 500: record 0's fields at 508 cross.
TEST(PackGrowthTest, CommitsThatCrossASectorCopyTheIndex) {
    struct Case {
        const char* what;
        std::vector<PlannedPackEntry> planned;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"a repoint across a sector", {Planned("a", 10, 0)}, 10 + 2 * 20},
        {"a repoint within one", {Planned("b", 10, 1)}, 10},  // 528 to 535
        // One batch: the copy is written once, after both contents.
        {"two repoints in one batch", {Planned("a", 10, 0), Planned("b", 20, 1)}, 10 + 20 + 2 * 20},
        // Two batches: the first copy leaves room for the entry ahead and moves the records to
        // 1010, where record 1's fields (1038) lie within a sector.
        {"two repoints in two batches", {Planned("a", 10, 0), Planned("b", 20, 1, false, true)}, 10 + 3 * 20 + 20},
    };
    for (const Case& c : cases) EXPECT_EQ(SumPackGrowth(1000, 500, 2, c.planned).bytes, c.bytes) << c.what;

    // A pack 1 MiB short of the limit with a 2 MB index: the repoint's copy of the index passes it.
    PackGrowth near = SumPackGrowth(int64_t(kLimit - (1u << 20)), 500, 100000, {Planned("a", 10, 0)});
    EXPECT_EQ(near.bytes, 10 + 100000u * 20);
    EXPECT_TRUE(near.passesLimit);
}

// The run's choice to rewrite a pack compactly before it grows, which patchkit make reckons with
// too: only a pack that grows is measured; it is rewritten when its dead bytes outweigh its live
// ones, or when only that keeps the growth below the limit; the growth then starts at the end of
// the compact copy, whose index ends its live bytes.
TEST(PackGrowthTest, PlansTheCompactRewriteWhereTheRunMakesIt) {
    const uint32_t records = 2;
    struct Case {
        const char* what;
        uint64_t length, live;
        std::vector<PlannedPackEntry> planned;
        bool measured, compacted;
        uint64_t start;
    } cases[] = {
        {"nothing grows", 1000, 100, {Planned("a", 0, 0, true)}, false, false, 1000},
        {"more live than dead", 1000, 600, {Planned("a", 10, 0)}, true, false, 1000},
        {"more dead than live", 1000, 400, {Planned("a", 10, 0)}, true, true, 400},
        {"only the rewrite makes room", kLimit - 100, kLimit / 2 + 1000, {Planned("a", 1000, 0)}, true, true,
         kLimit / 2 + 1000},
        {"the rewrite makes no room either", kLimit - 100, kLimit - 500, {Planned("a", 1000, 0)}, true, false,
         kLimit - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool measured = false;
        PackGrowthPlan plan = PlanPackGrowth(int64_t(c.length), uint32_t(c.length - records * 20), records, c.planned,
                                             [&](PackSpace* space) {
                                                 measured = true;
                                                 space->length = c.length;
                                                 space->live = c.live;
                                                 return true;
                                             });
        EXPECT_EQ(measured, c.measured);
        EXPECT_EQ(plan.compacted, c.compacted);
        EXPECT_EQ(plan.start, c.start);
        // A repoint into an index that ends the pack: the content, and no copy of the index.
        uint64_t grows = c.planned[0].unchanged ? 0 : c.planned[0].size;
        EXPECT_EQ(plan.growth.bytes, grows);
        EXPECT_EQ(plan.growth.passesLimit, c.start + grows > kLimit);
    }
    // A pack that cannot be measured is never rewritten.
    PackGrowthPlan unmeasured =
        PlanPackGrowth(1000, 1000 - records * 20, records, {Planned("a", 10, 0)}, [](PackSpace*) { return false; });
    EXPECT_FALSE(unmeasured.compacted);
    EXPECT_EQ(unmeasured.start, 1000u);
}

// The limit is where the last append ends, not where it starts.
// Pass 1's sizes for the sums: the source pack's entry first, else the loose file, looked at
// by name, so that a file another program holds open still has its size.
TEST(SourceSizeTest, PackEntryFirstElseTheLooseFile) {
    TempDir dir;
    WriteFileBytes(dir.Path("loose.bin"), ToBytes("12345"));
    WriteFileBytes(dir.Path("both.bin"), ToBytes("123"));
    std::filesystem::create_directory(dir.Path("folder"));
    PackBuilder builder;
    builder.Add("both.bin", "1234567");
    WriteFileBytes(dir.Path("src.pak"), builder.Build());
    CPackFile pack(dir.Path("src.pak").c_str());
    CFileHandle holder;
    ASSERT_TRUE(holder.OpenWrite(dir.Path("loose.bin").c_str()));
    struct Case {
        CPackFile* pack;
        std::string name;
        int64_t size;
    };
    for (const Case& c : {Case{&pack, "both.bin", 7}, Case{nullptr, "both.bin", 3}, Case{&pack, "loose.bin", 5},
                          Case{nullptr, "missing.bin", -1}, Case{nullptr, "folder", -1}}) {
        ListEntry entry;
        entry.letter = 'C';
        entry.name = c.name == "both.bin" && c.pack ? c.name : dir.Path(c.name);
        WalkStep step;
        step.entry = &entry;
        step.sourcePack = c.pack;
        EXPECT_EQ(SourceSize(step), c.size) << c.name;
    }
}

// The run's sources: the source pack's entry first, else the loose file of the same name; what
// it finds is appended as given.
TEST(SourceSizeTest, SourcePackGoesBeforeTheLooseFile) {
    TempDir dir;
    std::string packPath = dir.Path("game.pak");
    PackBuilder game;
    game.Add("stay", "unchanged", 0x11111111).Add("Data\\Map.bin", "old map", 0x22222222);
    WriteFileBytes(packPath, game.Build());
    std::string sourcePackPath = dir.Path("source.pak");
    std::string looseName = dir.Path("tex.bmp");
    WriteFileBytes(looseName, ToBytes("loose"));
    std::string onlyLoose = dir.Path("loose.bmp");
    WriteFileBytes(onlyLoose, ToBytes("only loose"));

    // The source pack is looked up by the same name that names the loose file.
    PackBuilder source;
    source.Add(looseName, "from pack");
    WriteFileBytes(sourcePackPath, source.Build());
    CPackFile sourcePack(sourcePackPath.c_str());

    PackUpdates updates;
    for (const auto& update : {std::make_pair(looseName, "stay"), std::make_pair(onlyLoose, "Data\\Map.bin")}) {
        ListEntry entry;
        entry.letter = 'I';
        entry.name = packPath;
        entry.source = update.first;
        entry.entry = update.second;
        WalkStep step;
        step.entry = &entry;
        step.sourcePack = &sourcePack;
        CFileHandle own;
        ContentRef content;
        ASSERT_TRUE(OpenEntrySource(step, own, &content)) << update.first;
        ASSERT_TRUE(UpdateAndCommit(updates, packPath.c_str(), content, update.second, 0)) << update.first;
    }
    CPackFile pack(packPath.c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "stay", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "from pack");
    ASSERT_TRUE(ReadEntry(pack, "Data\\Map.bin", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "only loose");
}

TEST(PackGrowthTest, LimitIsCheckedAtTheEnd) {
    struct Case {
        uint64_t length;
        uint32_t size;
        bool passes;
    };
    const Case cases[] = {
        {kLimit - 100, 100, false},
        {kLimit - 100, 101, true},
        {kLimit - 1, 2, true},
        {kLimit + 5, 0, false},  // already past it, but nothing is appended
    };
    for (const Case& c : cases) {
        PackGrowth growth = SumPackGrowth(int64_t(c.length), 24, 1, {Planned("a", c.size, 0)});
        EXPECT_EQ(growth.passesLimit, c.passes) << c.length << " + " << c.size;
    }
}

class PreflightTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        PackBuilder game;
        game.Add("a.txt", "old a").Add("b.txt", "old b");
        WriteFileBytes(Installed("game.pak"), game.Build());
        Install("r.txt", "old r");
        Patch("r.txt", "new r");
        Patch("a.txt", "new a");
        Patch("new.txt", "new");
    }
    Strings Snapshot() {
        Strings files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path("install"))) {
            if (!entry.is_regular_file()) continue;
            Bytes b = ReadFileBytes(entry.path().string());
            files.push_back(entry.path().string() + "=" + std::string(b.begin(), b.end()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string Prompt(const char* caption, const std::string& name, uint32_t code) {
        return std::string(caption) + "|" +
               FileErrorPromptText((install + name).c_str(), code, SystemErrorText(code));
    }
    std::string Stop(const std::string& text) { return std::string(kStopCaption) + "|" + text; }
};

const char kList[] = "C\tnew.txt\nR\tr.txt\nI\tgame.pak\ta.txt\n";

// A running game holds its files open for reading: before anything is written, each one that
// the update writes gets its entry kind's prompt, and one already in place none. Cancel changes
// nothing; Retry after the game has let go completes.
TEST_F(PreflightTest, DestinationsInUseAreAskedAboutBeforeAnyChange) {
    Install("same.txt", "same");
    Patch("same.txt", "same");
    WriteList(std::string(kList) + "C\tsame.txt\n");
    auto heldR = std::make_shared<CFileHandle>();
    auto heldPack = std::make_shared<CFileHandle>();
    auto heldSame = std::make_shared<CFileHandle>();
    ASSERT_TRUE(heldR->OpenRead(Installed("r.txt").c_str()));
    ASSERT_TRUE(heldPack->OpenRead(Installed("game.pak").c_str()));
    ASSERT_TRUE(heldSame->OpenRead(Installed("same.txt").c_str()));
    Strings before = Snapshot();
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Prompt("Copy File Access Error", "r.txt", ERROR_SHARING_VIOLATION),
                                Stop(kStopCancelled)}));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(g_nUpdatedCount, 0u);

    ScriptedHost again(install);
    g_pRunHost = &again;
    again.OnMessage([&](const ScriptedHost::Message& m) {
        if (m.caption == "Copy File Access Error") heldR->Close();
        if (m.caption == "Update File Access Error") heldPack->Close();
        again.Answer(IDRETRY);
    });
    EXPECT_EQ(RunWorker(), 1u);
    Strings boxes;
    for (const auto& m : again.Messages()) boxes.push_back(m.caption + "|" + m.text);
    EXPECT_EQ(boxes, (Strings{Prompt("Copy File Access Error", "r.txt", ERROR_SHARING_VIOLATION),
                              Prompt("Update File Access Error", "game.pak", ERROR_SHARING_VIOLATION),
                              std::string(kEndCaption) + "|" + kEndChanged}));
    EXPECT_EQ(InstalledText("r.txt"), "new r");
    EXPECT_EQ(InstalledText("new.txt"), "new");
}

// R and I clear the read-only attribute before they write, so it is no failure for them; C
// does not, and an existing read-only C destination is asked about first.
TEST_F(PreflightTest, ReadOnlyDestinationsAsTheApplyPassTreatsThem) {
    WriteList(kList);
    ASSERT_TRUE(SetReadOnly(Installed("r.txt").c_str()));
    ASSERT_TRUE(SetReadOnly(Installed("game.pak").c_str()));
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes(), (Strings{std::string(kEndCaption) + "|" + kEndChanged}));
    EXPECT_EQ(InstalledText("r.txt"), "new r");

    ScriptedHost again(install);
    g_pRunHost = &again;
    Install("new.txt", "old");
    ASSERT_TRUE(SetReadOnly(Installed("new.txt").c_str()));
    WriteList("R\tr.txt\nC\tnew.txt\n");
    Patch("r.txt", "newer r");
    again.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(again.Messages().size(), 2u);
    EXPECT_EQ(again.Messages()[0].caption + "|" + again.Messages()[0].text,
              Prompt("Copy File Access Error", "new.txt", ERROR_ACCESS_DENIED));
    EXPECT_EQ(InstalledText("r.txt"), "new r") << "the R entry before it is not applied";
    ClearFileAttributes(Installed("new.txt").c_str());
}

// A read-only destination whose attribute this process may not clear (an access control list
// that denies it) is asked about before any change, as its write would fail.
TEST_F(PreflightTest, AReadOnlyAttributeThatCannotBeClearedIsAskedAboutFirst) {
    WriteList(kList);
    ASSERT_TRUE(SetReadOnly(Installed("game.pak").c_str()));
    Strings before = Snapshot();
    auto saved = g_pfnMayClearReadOnly;
    g_pfnMayClearReadOnly = [](const char*) { return false; };
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    g_pfnMayClearReadOnly = saved;
    EXPECT_EQ(Boxes(), (Strings{Prompt("Update File Access Error", "game.pak", ERROR_ACCESS_DENIED),
                                Stop(kStopCancelled)}));
    EXPECT_EQ(Snapshot(), before);
    ClearFileAttributes(Installed("game.pak").c_str());
}

// The game runs and holds its files open for reading while the same update runs again, or one
// whose content is partly in place already: what already holds its content is only read, never
// opened for writing, so nothing is asked and nothing is touched, write times included.
TEST_F(PreflightTest, ARerunWithTheGameHoldingItsFilesAsksNothing) {
    PackBuilder source;
    source.Add("p.bin", "from the pack");
    WriteFileBytes(Patched("src.pak"), source.Build());
    PackBuilder game;
    game.Add("e.bin", "same e").Add("p.bin", "from the pack");
    const struct {
        const char* why;
        const char* list;
    } cases[] = {
        {"C over the same content", "C\tsame.txt\n"},
        {"R over the same content", "R\tsame.txt\n"},
        {"I over the same entry", "I\tgame.pak\te.bin\n"},
        {"I of an empty source for an entry the pack lacks", "I\tgame.pak\tempty.bin\tmissing.bin\n"},
        {"C of an empty source over an existing empty file", "C\tempty.txt\n"},
        {"a whole update of C, R, P and I already applied",
         "C\tsame.txt\nR\tsame.txt\nP\tsrc.pak\nI\tgame.pak\tp.bin\nP\nI\tgame.pak\te.bin\nC\tempty.txt\n"},
    };
    Patch("same.txt", "same");
    Patch("e.bin", "same e");
    Patch("empty.bin", "");
    Patch("empty.txt", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root.Path("install"));
        std::filesystem::create_directories(root.Path("install"));
        Install("same.txt", "same");
        Install("empty.txt", "");
        Install("Setup.log", "");
        WriteFileBytes(Installed("game.pak"), game.Build());
        WriteList(c.list);
        // Written an hour ago: a write now would show.
        auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        std::vector<std::shared_ptr<CFileHandle>> holders;
        std::map<std::string, std::filesystem::file_time_type> times;
        for (const auto& entry : std::filesystem::directory_iterator(root.Path("install"))) {
            std::filesystem::last_write_time(entry.path(), past);
            times[entry.path().string()] = std::filesystem::last_write_time(entry.path());
            holders.push_back(std::make_shared<CFileHandle>());
            ASSERT_TRUE(holders.back()->OpenRead(entry.path().string().c_str()));
        }
        Strings before = Snapshot();
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        EXPECT_EQ(RunWorker(), 1u);
        Strings boxes;
        for (const auto& m : fresh.Messages()) boxes.push_back(m.caption + "|" + m.text);
        EXPECT_EQ(boxes, (Strings{std::string(kEndCaption) + "|" + kEndUpToDate}));
        EXPECT_EQ(Snapshot(), before);
        for (const auto& time : times) EXPECT_EQ(std::filesystem::last_write_time(time.first), time.second) << time.first;
    }
}

// A pack with more dead bytes than live ones is rewritten compactly beside itself, under the
// run's own name, before its first write. A file of that name left by an earlier run is
// replaced; whatever else stands in the way is asked about before any change.
TEST_F(PreflightTest, TheCompactionsWorkFileIsLookedAtBeforeAnyChange) {
    PackBuilder game;
    game.Add("a.txt", "old a");
    Bytes dead = game.Build();
    dead.resize(dead.size() + 4000, 'D');
    const std::string work = Installed("game.pak~UpDate.compact");
    const struct {
        const char* why;
        int obstacle;  // 0: a file an earlier run left, 1: a folder, 2: a file another program holds
        uint32_t code;
    } cases[] = {
        {"an earlier run's work file", 0, 0},
        {"a folder of that name", 1, ERROR_ACCESS_DENIED},
        {"a file another program holds", 2, ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(work);
        WriteFileBytes(Installed("game.pak"), dead);
        Install("r.txt", "old r");
        WriteList("R\tr.txt\nI\tgame.pak\ta.txt\n");
        auto holder = std::make_shared<CFileHandle>();
        if (c.obstacle == 1) std::filesystem::create_directories(work);
        if (c.obstacle != 1) WriteFileBytes(work, ToBytes("left over"));
        // Taken before the holder: on Windows a held file cannot be read.
        Strings before = Snapshot();
        if (c.obstacle == 2) {
            ASSERT_TRUE(holder->OpenWrite(work.c_str()));
        }
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        fresh.Answer(IDCANCEL);
        if (c.obstacle == 0) {
            EXPECT_EQ(RunWorker(), 1u);
            EXPECT_EQ(InstalledText("r.txt"), "new r");
            EXPECT_FALSE(std::filesystem::exists(work));
            EXPECT_LT(ReadFileBytes(Installed("game.pak")).size(), dead.size()) << "compacted";
            continue;
        }
        EXPECT_EQ(RunWorker(), 0u);
        Strings boxes;
        for (const auto& m : fresh.Messages()) boxes.push_back(m.caption + "|" + m.text);
        EXPECT_EQ(boxes, (Strings{Prompt("Update File Access Error", "game.pak~UpDate.compact", c.code),
                                  Stop(kStopCancelled)}));
        holder->Close();
        EXPECT_EQ(Snapshot(), before);
    }
}

// Entry kinds and states, each run on an install of its own: the check before the first write
// probes, as the writer will open them, exactly the files that pass 4 then opens for writing
// (or puts in a file's place), and those are exactly the ones the entries change.
TEST_F(PreflightTest, TheCheckProbesExactlyWhatPassFourWrites) {
    PackBuilder game;
    game.Add("a.txt", "old a").Add("e.bin", "same e");
    PackBuilder dead;
    dead.Add("a.txt", "old a");
    Bytes deadPack = dead.Build();
    deadPack.resize(deadPack.size() + 4000, 'D');  // more dead bytes than live: compacted first
    const struct {
        const char* why;
        const char* list;
        bool compacted;
        std::set<std::string> written;
    } cases[] = {
        {"C over the same content", "C\tsame.txt\n", false, {}},
        {"C over other content", "C\tr.txt\n", false, {"r.txt"}},
        {"C of a new file", "C\tnew.txt\n", false, {"new.txt"}},
        {"C of an empty source over an empty file", "C\tempty.txt\n", false, {}},
        {"R over the same content", "R\tsame.txt\n", false, {}},
        {"R over other content", "R\tr.txt\n", false, {"r.txt"}},
        {"I over the same entry", "I\tgame.pak\te.bin\n", false, {}},
        {"I repointing an entry", "I\tgame.pak\ta.txt\n", false, {"game.pak"}},
        {"I adding an entry", "I\tgame.pak\tadd.bin\n", false, {"game.pak"}},
        {"I of an empty source for an entry the pack lacks", "I\tgame.pak\tempty.bin\tmissing.bin\n", false, {}},
        {"an entry changed, then brought back by a later one", "I\tgame.pak\ta.txt\nI\tgame.pak\told.bin\ta.txt\n",
         false, {"game.pak"}},
        {"one file written twice", "R\tr.txt\nC\tr.txt\n", false, {"r.txt"}},
        {"with the checks off", "N\nR\tr.txt\nC\tsame.txt\nE\n", false, {"r.txt"}},
        {"a pack rewritten compactly first", "I\tgame.pak\ta.txt\n", true,
         {"game.pak", "game.pak~UpDate.compact"}},
        {"everything at once",
         "C\tsame.txt\nC\tnew.txt\nR\tr.txt\nI\tgame.pak\te.bin\nI\tgame.pak\tadd.bin\nC\tempty.txt\n", false,
         {"new.txt", "r.txt", "game.pak"}},
    };
    Patch("same.txt", "same");
    Patch("empty.txt", "");
    Patch("e.bin", "same e");
    Patch("add.bin", "added");
    Patch("empty.bin", "");
    Patch("old.bin", "old a");
    static std::vector<std::pair<WriteWatch, std::string>> seen;
    g_pfnWatchWrite = [](WriteWatch what, const char* path) { seen.emplace_back(what, path); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root.Path("install"));
        std::filesystem::create_directories(root.Path("install"));
        Install("same.txt", "same");
        Install("empty.txt", "");
        Install("r.txt", "old r");
        WriteFileBytes(Installed("game.pak"), c.compacted ? deadPack : game.Build());
        WriteList(c.list);
        seen.clear();
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        EXPECT_EQ(RunWorker(), 1u);
        std::set<std::string> probed, opened;
        for (const auto& watched : seen) {
            std::string name = watched.second.substr(install.size());
            (watched.first == WriteWatch::Probed ? probed : opened).insert(name);
        }
        EXPECT_EQ(probed, c.written);
        EXPECT_EQ(opened, c.written);
    }
    g_pfnWatchWrite = nullptr;
}

// A pack cut short (its index no longer inside the file) is damaged, found in pass 3; a pack
// that another program holds is not damaged: it is asked about, and Retry goes on.
TEST_F(PreflightTest, TruncatedPackIsDamagedAndAHeldOneIsNot) {
    WriteList(kList);
    Bytes pack = ReadFileBytes(Installed("game.pak"));
    for (size_t cut : {size_t(1), size_t(20), pack.size() - 23}) {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        WriteFileBytes(Installed("game.pak"), Bytes(pack.begin(), pack.end() - long(cut)));
        Strings before = Snapshot();
        EXPECT_EQ(RunWorker(), 0u) << cut;
        ASSERT_EQ(fresh.Messages().size(), 1u) << cut;
        EXPECT_EQ(fresh.Messages()[0].text, kStopDamaged) << cut;
        EXPECT_EQ(Snapshot(), before) << cut;
    }

    WriteFileBytes(Installed("game.pak"), pack);
    ScriptedHost held(install);
    g_pRunHost = &held;
    auto writer = std::make_shared<CFileHandle>();
    ASSERT_TRUE(writer->OpenWrite(Installed("game.pak").c_str()));
    held.OnMessage([&](const ScriptedHost::Message&) {
        writer->Close();
        held.Answer(IDRETRY);
    });
    EXPECT_EQ(RunWorker(), 1u);
    ASSERT_EQ(held.Messages().size(), 2u);
    EXPECT_EQ(held.Messages()[0].caption + "|" + held.Messages()[0].text,
              Prompt("Update File Access Error", "game.pak", ERROR_SHARING_VIOLATION));
    EXPECT_EQ(held.Messages()[1].text, kEndChanged);
}

// A sparse pack of kLimit - 3 bytes: with liveContent, an entry "big" covers everything after
// its own start, so that no byte is dead; without it the bytes after the index are dead.
void MakePackNearTheLimit(const std::string& path, bool liveContent) {
    PackBuilder game;
    game.Add("a.txt", "old a").Add("b.txt", "old b").Add("big", "x");
    Bytes bytes = game.Build();
    if (liveContent) {
        const PackBuilder::Placed& big = game.placed[2];
        Bytes record = RecordBytes(big.nameOffset, big.nameLength, big.dataOffset,
                                   uint32_t(kLimit - 3 - big.dataOffset), 0);
        std::copy(record.begin(), record.end(), bytes.begin() + game.indexOffset + 2 * 20);
    }
    WriteFileBytes(path, bytes);
    std::filesystem::resize_file(path, kLimit - 3);
}

// A pack whose live content leaves no room for the patch stops the run before any change,
// naming the pack; an entry that already holds its content needs no room.
TEST_F(PreflightTest, PackThatWouldPassItsLimitStopsBeforeAnyChange) {
    WriteList(kList);
    MakePackNearTheLimit(Installed("game.pak"), true);
    Bytes head = ReadFileBytes(Installed("r.txt"));
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(host.Messages().size(), 1u);
    std::string text = host.Messages()[0].text;
    EXPECT_EQ(host.Messages()[0].caption, kStopCaption);
    EXPECT_NE(text.find(install + "game.pak"), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::file_size(Installed("game.pak")), kLimit - 3);
    EXPECT_EQ(InstalledText("r.txt"), "old r");
    EXPECT_FALSE(FileExistsOnDisk(Installed("new.txt")));

    ScriptedHost again(install);
    g_pRunHost = &again;
    Patch("a.txt", "old a");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(again.Messages().back().text, kEndChanged);
    EXPECT_EQ(std::filesystem::file_size(Installed("game.pak")), kLimit - 3);
}

// The same pack with its bytes dead: rewritten compactly before the first write, it takes the
// patch, and a second run changes nothing.
TEST_F(PreflightTest, DeadBytesNearTheLimitAreCompactedAwayToMakeRoom) {
    WriteList(kList);
    MakePackNearTheLimit(Installed("game.pak"), false);
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
    EXPECT_LT(std::filesystem::file_size(Installed("game.pak")), uint64_t{4096});
    EXPECT_EQ(InstalledText("r.txt"), "new r");
    CPackFile pack(Installed("game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "a.txt", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "new a");
    ASSERT_TRUE(ReadEntry(pack, "b.txt", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "old b");

    Strings before = Snapshot();
    ScriptedHost again(install);
    g_pRunHost = &again;
    g_nUpdatedCount = 0;  // a new program
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(again.Messages().back().text, kEndUpToDate);
    EXPECT_EQ(Snapshot(), before);
}

// A pack whose bytes are mostly dead but one of whose records lies outside the file cannot be
// rewritten compactly: it is updated as it is, never left half-done by a refused rewrite.
TEST_F(PreflightTest, APackThatCannotBeCompactedIsUpdatedAsItIs) {
    WriteList(kList);
    PackBuilder game;
    game.Add("a.txt", "old a").Add("far", "x");
    Bytes bytes = game.Build();
    const PackBuilder::Placed& far = game.placed[1];
    Bytes record = RecordBytes(far.nameOffset, far.nameLength, 0x7FFFFFF0u, 16, 0);
    std::copy(record.begin(), record.end(), bytes.begin() + game.indexOffset + 20);
    bytes.resize(bytes.size() + 100000, 0);  // dead
    WriteFileBytes(Installed("game.pak"), bytes);
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
    EXPECT_EQ(InstalledText("r.txt"), "new r");
    Bytes after = ReadFileBytes(Installed("game.pak"));
    ASSERT_GT(after.size(), bytes.size());
    // Appended to, not rewritten: names, contents and the dead bytes stay where they were.
    size_t indexEnd = game.indexOffset + 2 * 20;
    EXPECT_TRUE(std::equal(bytes.begin() + 24, bytes.begin() + game.indexOffset, after.begin() + 24));
    EXPECT_TRUE(std::equal(bytes.begin() + long(indexEnd), bytes.end(), after.begin() + long(indexEnd)));
}

// A source pack entry whose content lies outside its pack is no source: without a loose file of
// that name the run stops in its checks, before any change; with one, that file is the source.
TEST_F(PreflightTest, ASourceEntryOutsideItsPackIsNoSource) {
    PackBuilder source;
    source.Add("z.txt", "new z").Add("a.txt", "from the pack");
    Bytes bytes = source.Build();
    for (int i = 0; i < 2; ++i) {
        const PackBuilder::Placed& p = source.placed[size_t(i)];
        Bytes record = RecordBytes(p.nameOffset, p.nameLength, 0x80000000u, 0x80000000u, 0);
        std::copy(record.begin(), record.end(), bytes.begin() + source.indexOffset + 20 * i);
    }
    WriteFileBytes(Patched("patch.pak"), bytes);
    WriteList("R\tr.txt\nP\tpatch.pak\nI\tgame.pak\tz.txt\n");
    Strings before = Snapshot();
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Stop(kStopSource)}));
    EXPECT_EQ(Snapshot(), before);

    ScriptedHost again(install);
    g_pRunHost = &again;
    WriteList("R\tr.txt\nP\tpatch.pak\nI\tgame.pak\ta.txt\n");
    EXPECT_EQ(RunWorker(), 1u);
    CPackFile pack(Installed("game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "a.txt", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "new a");
}

// The apply pass itself refuses an append that would end past 2 GiB, with the pack unchanged.
TEST_F(PreflightTest, AnAppendMayNotEndPastTheLimit) {
    std::filesystem::resize_file(Installed("game.pak"), kLimit - 5);
    Patch("six.txt", "123456");
    Patch("five.txt", "12345");
    SetLastSystemError(0);
    EXPECT_FALSE(UpdatePackEntry(Installed("game.pak").c_str(), "six.txt", "a.txt"));
    EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(std::filesystem::file_size(Installed("game.pak")), kLimit - 5);
    EXPECT_TRUE(UpdatePackEntry(Installed("game.pak").c_str(), "five.txt", "a.txt"));
    EXPECT_EQ(std::filesystem::file_size(Installed("game.pak")), kLimit);
}

}  // namespace

namespace {

class PackSpellingTest : public RunFixture {};

// Two spellings of one pack are one file: a repoint to empty content through one, which
// leaves the pack's length and header as they were, is seen through the other.
TEST_F(PackSpellingTest, TwoSpellingsOfOnePackAreOneFile) {
    std::filesystem::create_directories(Installed("data"));
    PackBuilder game;
    game.Add("x", "old").Add("y", "yy");
    WriteFileBytes(Installed("data/game.pak"), game.Build());
    Patch("foo", "foo");
    Patch("empty.bin", "");
    Patch("old.bin", "old");
    WriteList("I\tdata\\game.pak\tfoo\ty\nI\tdata/game.pak\tempty.bin\tx\nI\tDATA\\Game.pak\told.bin\tx\n");
    // Letter case is one file only where the file system folds it.
    bool foldsCase = std::filesystem::exists(Installed("DATA/Game.pak"));
    if (!foldsCase) WriteList("I\tdata\\game.pak\tfoo\ty\nI\tdata/game.pak\tempty.bin\tx\nI\tdata\\game.pak\told.bin\tx\n");
    EXPECT_EQ(RunWorker(), 1u);
    CPackFile pack(Installed("data/game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "x", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "old");
    ASSERT_TRUE(ReadEntry(pack, "y", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "foo");
}

}  // namespace

namespace {

class SourcePackTest : public RunFixture {
protected:
    std::vector<std::string> Shown(ScriptedHost& h) {
        std::vector<std::string> boxes;
        for (const auto& m : h.Messages()) boxes.push_back(m.caption + "|" + m.text);
        return boxes;
    }
    std::string PackPrompt() {
        return std::string("Update File Access Error|") +
               FileErrorPromptText("src.pak", ERROR_SHARING_VIOLATION, SystemErrorText(ERROR_SHARING_VIOLATION));
    }
};

// A source pack that another program holds is never stood in for by a loose file of the same
// name: its prompt names it in pass 1; Cancel stops, Retry reads it again.
TEST_F(SourcePackTest, HeldSourcePackIsAskedAboutNotReplacedByLooseFiles) {
    PackBuilder source;
    source.Add("a.txt", "from pack");
    WriteFileBytes(Patched("src.pak"), source.Build());
    Patch("a.txt", "loose");
    Patch("r.txt", "new r");
    Install("r.txt", "old r");
    auto holder = std::make_shared<CFileHandle>();
    ASSERT_TRUE(holder->OpenWrite(Patched("src.pak").c_str()));
    WriteList("R\tr.txt\nP\tsrc.pak\nC\ta.txt\n");

    host.Answer(IDCANCEL);  // pass 1
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Shown(host), (Strings{PackPrompt(), std::string(kStopCaption) + "|" + kStopCancelled}));
    EXPECT_EQ(InstalledText("r.txt"), "old r");
    EXPECT_FALSE(FileExistsOnDisk(Installed("a.txt")));

    // Held by the run from pass 1 on: another program can no longer take the pack, and pass 4
    // reads it through the run's own handle, never by its name again.
    holder->Close();
    auto heldR = std::make_shared<CFileHandle>();
    ASSERT_TRUE(heldR->OpenRead(Installed("r.txt").c_str()));
    ScriptedHost inPassFour(install);
    g_pRunHost = &inPassFour;
    bool taken = false;
    inPassFour.OnMessage([&](const ScriptedHost::Message& m) {
        if (m.caption != "Copy File Access Error") return;
        heldR->Close();
        taken = holder->OpenWrite(Patched("src.pak").c_str());
        inPassFour.Answer(IDRETRY);
    });
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_FALSE(taken) << "the run holds the pack it checked";
    EXPECT_EQ(InstalledText("r.txt"), "new r");
    EXPECT_EQ(InstalledText("a.txt"), "from pack");
    holder->Close();
    std::filesystem::remove(Installed("a.txt"));

    ScriptedHost retried(install);
    g_pRunHost = &retried;
    retried.OnMessage([&](const ScriptedHost::Message&) {
        holder->Close();
        retried.Answer(IDRETRY);
    });
    holder->OpenWrite(Patched("src.pak").c_str());
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Shown(retried).front(), PackPrompt());
    EXPECT_EQ(InstalledText("a.txt"), "from pack");
}

}  // namespace

namespace {

class HeldLogTest : public RunFixture {
protected:
    void TearDown() override {
        g_nBriefLockWaitMs = 200;
        RunFixture::TearDown();
    }
};

// "Setup.log" held by another program during many C entries: the run waits for it once, keeps
// the records, and writes them at the end of pass 4 once the user has let it go (Retry), in
// list order; Cancel gives them up, and the run still closes as done.
TEST_F(HeldLogTest, RecordsWaitForTheLogOnceAndAreWrittenAtTheEnd) {
    const int kEntries = 30;
    g_nBriefLockWaitMs = 500;
    std::string list, expected = "earlier\r\n";
    for (int i = 0; i < kEntries; ++i) {
        std::string name = "n" + std::to_string(i) + ".txt";
        Patch(name, name);
        list += "C\t" + name + "\n";
        expected += "F\t" + install + name + "\r\n";
    }
    WriteList(list);
    for (int answer : {IDCANCEL, IDRETRY}) {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        for (int i = 0; i < kEntries; ++i) std::filesystem::remove(Installed("n" + std::to_string(i) + ".txt"));
        Install("Setup.log", "earlier\r\n");
        auto holder = std::make_shared<CFileHandle>();
        ASSERT_TRUE(holder->OpenWrite(Installed("Setup.log").c_str()));
        fresh.OnMessage([&](const ScriptedHost::Message& m) {
            if (m.caption != "Copy File Access Error") return;
            holder->Close();
            fresh.Answer(answer);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunWorker(), 1u);
        auto waited = std::chrono::steady_clock::now() - start;
        // Waiting in every entry would take kEntries * 500 ms.
        EXPECT_LT(waited, std::chrono::milliseconds(kEntries * 500 / 2));
        ASSERT_EQ(fresh.Messages().size(), 2u);
        EXPECT_EQ(fresh.Messages()[0].caption + "|" + fresh.Messages()[0].text,
                  "Copy File Access Error|" + FileErrorPromptText((install + "Setup.log").c_str(), ERROR_SHARING_VIOLATION,
                                                                  SystemErrorText(ERROR_SHARING_VIOLATION)));
        EXPECT_EQ(fresh.Messages()[1].text, kEndChanged);
        EXPECT_EQ(InstalledText("Setup.log"), answer == IDRETRY ? expected : std::string("earlier\r\n"));
        EXPECT_EQ(InstalledText("n0.txt"), "n0.txt");
    }
}

}  // namespace
