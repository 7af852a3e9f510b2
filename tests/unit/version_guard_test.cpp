// The guard of an update set: a set applies only to the version of the game it was made from,
// or to what it already made of it; the product it names must be the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/digest_file.h"
#include "engine/error_prompt.h"
#include "engine/product.h"
#include "engine/run_control.h"
#include "engine/update_set_check.h"
#include "engine/version_guard.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_reader.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

using Strings = std::vector<std::string>;

// SHA-256 of "abc" and of nothing.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const char kNotFromPublisher[] =
    "更新ファイルが発行元のものであることを確認できませんでした。"
    "正規の配布元から更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";
const char kOtherProduct[] =
    "この更新ファイルは別の製品のためのものです。"
    "正規の配布元からこの製品の更新ファイルをダウンロードしてください。更新処理を中止します。";

// The stop for a destination of another version: a loose file by its full path, a pack entry
// by its pack's full path and its name.
std::string OtherVersion(const std::string& full, const std::string& entry = "") {
    return "更新先ファイル「" + full + "」" + (entry.empty() ? "" : "のデータ「" + entry + "」") +
           "は、この更新ファイルが対象とするバージョンのものではありません。"
           "この更新ファイルは別のバージョンのゲーム用です。更新処理を中止します。";
}

GuardLine Guard(const std::string& oldHex, uint64_t oldSize, const std::string& newHex, uint64_t newSize,
                const std::string& file, const std::string& entry = "") {
    GuardLine guard;
    std::string oldBytes = FromHex(oldHex), newBytes = FromHex(newHex);
    std::copy(oldBytes.begin(), oldBytes.end(), guard.oldSha256);
    std::copy(newBytes.begin(), newBytes.end(), guard.newSha256);
    guard.oldSize = oldSize;
    guard.newSize = newSize;
    guard.file = file;
    guard.entry = entry;
    return guard;
}

class VersionGuardTest : public RunFixture {
protected:
    void TearDown() override {
        g_strPublisherKey.clear();
        g_strProduct = kDefaultProduct;
        RunFixture::TearDown();
    }
    // A run as a new program run, through its own host: "caption|text" of its last box.
    std::string RunFresh() {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        g_nUpdatedCount = 0;
        RunWorker();
        std::vector<ScriptedHost::Message> boxes = fresh.Messages();
        return boxes.empty() ? "<no box>" : boxes.back().caption + "|" + boxes.back().text;
    }
    // The game at data.txt's and map.bin's versions; other.bin stays as it is.
    void InstallVersions(int data, int map) {
        Install("data.txt", kGuardedData[data]);
        WriteFileBytes(Installed("game.pak"),
                       PackBuilder().Add("other.bin", "kept").Add("map.bin", kGuardedMap[map]).Build());
    }
    void PutSet(const GuardedSet& set) {
        WriteList(kGuardedList);
        Patch("data.txt", kGuardedData[set.version]);
        Patch("map.bin", kGuardedMap[set.version]);
        Patch("UpDate.sum", set.sum);
        Patch("UpDate.sig", set.signature);
    }
    std::string InstalledMap() { return ReadPackFile(Installed("game.pak")).contents["map.bin"]; }
};

// One destination of each kind and state against its guard line, through the check itself.
TEST_F(VersionGuardTest, EachDestinationHoldsTheOldOrTheNewContent) {
    Install("a.txt", "abc");
    Install("same-size.txt", "abd");
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("x.bin", "xx").Add("e.bin", "abc").Build());
    const struct {
        const char* why;
        GuardLine guard;
        GuardCheck::Outcome outcome;
        const char* file;  // named by an OtherVersion outcome
    } cases[] = {
        {"a file of the old version", Guard(kAbc, 3, kEmpty, 0, "a.txt"), GuardCheck::Passed, ""},
        {"a file already new", Guard(kEmpty, 0, kAbc, 3, "a.txt"), GuardCheck::Passed, ""},
        {"a file of neither", Guard(kEmpty, 0, kEmpty, 0, "a.txt"), GuardCheck::OtherVersion, "a.txt"},
        {"a file of the same size, other bytes", Guard(kAbc, 3, kEmpty, 0, "same-size.txt"), GuardCheck::OtherVersion,
         "same-size.txt"},
        {"a missing file", Guard(kAbc, 3, kEmpty, 0, "none.txt"), GuardCheck::OtherVersion, "none.txt"},
        {"an entry of the old version", Guard(kAbc, 3, kEmpty, 0, "game.pak", "E.BIN"), GuardCheck::Passed, ""},
        {"an entry already new", Guard(kEmpty, 0, kAbc, 3, "game.pak", "e.bin"), GuardCheck::Passed, ""},
        {"an entry of neither", Guard(kEmpty, 0, kEmpty, 0, "game.pak", "e.bin"), GuardCheck::OtherVersion,
         "game.pak"},
        {"a missing entry", Guard(kAbc, 3, kEmpty, 0, "game.pak", "none.bin"), GuardCheck::OtherVersion, "game.pak"},
        {"a missing pack", Guard(kAbc, 3, kEmpty, 0, "none.pak", "e.bin"), GuardCheck::OtherVersion, "none.pak"},
        {"a loose file that is a pack", Guard(kAbc, 3, kEmpty, 0, "game.pak"), GuardCheck::OtherVersion, "game.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PackUpdates packs;
        // Two guards: the one that passes first must not hide the second.
        GuardCheck check = CheckVersionGuard(host, packs, install, {Guard(kAbc, 3, kEmpty, 0, "a.txt"), c.guard});
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.file, c.outcome == GuardCheck::OtherVersion ? install + c.file : "");
        EXPECT_EQ(check.entry, c.outcome == GuardCheck::OtherVersion ? c.guard.entry : "");
    }
    EXPECT_TRUE(host.Messages().empty());
}

// The guard's lines are checked as pass 3 goes over the entries that write their destinations:
// hashing a large destination moves the bar from the position before its entry towards the
// entry's own, rather than holding it still until the hash is done.
TEST_F(VersionGuardTest, TheBarMovesWhileTheGuardHashesALargeDestination) {
    const int64_t kLarge = int64_t(1) << 29;  // sparse: read at memory speed, still a good part of a second
    {
        CFileHandle file;
        ASSERT_TRUE(file.OpenWrite(Installed("large.bin").c_str()));
        ASSERT_TRUE(file.SetLength(kLarge));
    }
    Patch("large.bin", "new");
    WriteList("R\tlarge.bin\r\n");
    DigestFile sum;
    ASSERT_TRUE(ParseDigestFile(SumOfPatched({"UpDate.lst", "large.bin"}), &sum));
    sum.version = 2;
    sum.product = g_strProduct;
    // The old size, a digest no content has: the whole destination is hashed, then the run stops.
    sum.guards.push_back(Guard(kEmpty, uint64_t(kLarge), kAbc, 3, "large.bin"));
    Patch("UpDate.sum", FormatDigestFile(sum));
    EXPECT_EQ(RunWorker(), 0u);
    std::vector<int> sent = host.Positions();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](int at) { return at > 1000 && at < 2000; }))
        << "no position inside the large destination's entry of pass 3";
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages().back().text, OtherVersion(install + "large.bin"));
    EXPECT_EQ(std::filesystem::file_size(Installed("large.bin")), uint64_t(kLarge));
}

// A destination that another program holds open for writing cannot be read: its kind's prompt,
// as the apply pass would show it; Retry once it is free checks it, Cancel stops.
TEST_F(VersionGuardTest, AHeldDestinationIsAskedAbout) {
    Install("a.txt", "abc");
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("e.bin", "abc").Build());
    const struct {
        const char* file;
        GuardLine guard;
        const char* caption;
    } cases[] = {
        {"a.txt", Guard(kAbc, 3, kEmpty, 0, "a.txt"), "Copy File Access Error"},
        {"game.pak", Guard(kAbc, 3, kEmpty, 0, "game.pak", "e.bin"), "Update File Access Error"},
    };
    for (const auto& c : cases) {
        for (int answer : {IDCANCEL, IDRETRY}) {
            SCOPED_TRACE(std::string(c.file) + (answer == IDRETRY ? ", retried" : ", cancelled"));
            auto holder = std::make_shared<CFileHandle>();
            ASSERT_TRUE(holder->OpenWrite(Installed(c.file).c_str()));
            ScriptedHost asked(install);
            asked.OnMessage([&](const ScriptedHost::Message&) {
                holder->Close();
                asked.Answer(answer);
            });
            PackUpdates packs;
            GuardCheck check = CheckVersionGuard(asked, packs, install, {c.guard});
            EXPECT_EQ(check.outcome, answer == IDRETRY ? GuardCheck::Passed : GuardCheck::Cancelled);
            ASSERT_EQ(asked.Messages().size(), 1u);
            EXPECT_EQ(asked.Messages()[0].caption, c.caption);
            EXPECT_EQ(asked.Messages()[0].text, FileErrorPromptText((install + c.file).c_str(), ERROR_SHARING_VIOLATION,
                                                                    SystemErrorText(ERROR_SHARING_VIOLATION)));
        }
    }
}

// The game goes from version 0 to 1 to 2 by signed sets that a keyed program applies in turn;
// each set applies only to the version it was made from, or to what it already made of it.
// A refused set changes nothing in the install folder.
TEST_F(VersionGuardTest, SignedSetsApplyOnlyToTheVersionTheyWereMadeFrom) {
    const std::string changed = std::string(kEndCaption) + "|" + kEndChanged;
    const std::string upToDate = std::string(kEndCaption) + "|" + kEndUpToDate;
    const std::string stop = std::string(kStopCaption) + "|";
    struct Step {
        const GuardedSet* set;
        std::string end;  // "caption|text" of the run's last box
    };
    const struct {
        const char* why;
        int data, map;  // the versions installed at first
        std::vector<Step> steps;
        int ends;  // the version installed at the end
    } cases[] = {
        {"sets 1 and 2 in turn", 0, 0, {{&kGuardedSet1, changed}, {&kGuardedSet2, changed}}, 2},
        {"set 1 again after set 2",
         0,
         0,
         {{&kGuardedSet1, changed}, {&kGuardedSet2, changed}, {&kGuardedSet1, stop + OtherVersion(install + "data.txt")}},
         2},
        {"set 2 on version 0", 0, 0, {{&kGuardedSet2, stop + OtherVersion(install + "data.txt")}}, 0},
        {"set 2 where only the pack entry is still version 0",
         1,
         0,
         {{&kGuardedSet2, stop + OtherVersion(install + "game.pak", "map.bin")}},
         -1},
        {"set 2 run again", 0, 0, {{&kGuardedSet1, changed}, {&kGuardedSet2, changed}, {&kGuardedSet2, upToDate}}, 2},
        {"a set of another product", 0, 0, {{&kGuardedSetOfOtherProduct, stop + kOtherProduct}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        g_strPublisherKey = kKeyC;
        InstallVersions(c.data, c.map);
        for (const Step& step : c.steps) {
            PutSet(*step.set);
            auto before = InstallSnapshot();
            EXPECT_EQ(RunFresh(), step.end);
            if (step.end.compare(0, stop.size(), stop) == 0) {
                EXPECT_EQ(InstallSnapshot(), before);
            }
        }
        int data = c.ends < 0 ? c.data : c.ends, map = c.ends < 0 ? c.map : c.ends;
        EXPECT_EQ(InstalledText("data.txt"), kGuardedData[data]);
        EXPECT_EQ(InstalledMap(), kGuardedMap[map]);
        EXPECT_EQ(ReadPackFile(Installed("game.pak")).contents["other.bin"], "kept");
    }
}

// A set signed before "UpDate.sum" named its product (format 1) brings any install back to its
// own version: a keyed program takes it from no one, however genuine its signature. A program
// without a key still applies it.
TEST_F(VersionGuardTest, AKeyedProgramRefusesAFormatOneSet) {
    const struct {
        const char* why;
        std::string key;
        bool applies;
    } cases[] = {
        {"keyed", kKeyA, false},
        {"unkeyed", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Install("old.txt", "old\r\n");
        std::filesystem::remove(Installed("new.txt"));
        WriteList(kSignedList);
        Patch("new.txt", kSignedNewTxt);
        Patch("old.txt", kSignedOldTxt);
        Patch("UpDate.sum", kSignedSum);
        Patch("UpDate.sig", kSigA);
        g_strPublisherKey = c.key;
        auto before = InstallSnapshot();
        if (c.applies) {
            EXPECT_EQ(RunFresh(), std::string(kEndCaption) + "|" + kEndChanged);
            EXPECT_EQ(InstalledText("old.txt"), kSignedOldTxt);
        } else {
            EXPECT_EQ(RunFresh(), std::string(kStopCaption) + "|" + kNotFromPublisher);
            EXPECT_EQ(InstallSnapshot(), before);
        }
    }
}

}  // namespace
