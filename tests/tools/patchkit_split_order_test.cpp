// patchkit make --split, then apply in every order: a set refuses an install that the set
// before it has not brought, before any change, naming that set; in order, and run again in
// any order afterwards, the sets apply and give NEW. check foresees each stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pack_builder.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

const char kChanged[] = "[アップデート終了] ファイル更新処理が終了しました\n";
const char kUpToDate[] = "[アップデート終了] 全データが最新でしたので更新処理は行いませんでした\n";

std::string Numbered(const char* stem, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", stem, i);
    return name;
}

std::string PackBytes(const PackBuilder& builder) {
    Bytes bytes = PackBuilder(builder).Build();
    return std::string(bytes.begin(), bytes.end());
}

// OLD and NEW of about 10,100 changed entries, which make shares among three sets: two packs of
// 4,990 entries each fill a set (the second pack also gains 90 entries), a third of 100, and 30
// loose files fill what is left (8, 8 and 14). So set 2 needs files that set 1 creates and
// entries it repoints, set 3 files that set 2 creates and replaces and entries it adds.
class SplitOrderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        PutFile(Old("Tovalune.exe"), "game");
        PutFile(New("Tovalune.exe"), "game");
        PutFile(Old("readme.txt"), "unchanged");
        PutFile(New("readme.txt"), "unchanged");
        PackBuilder oldA, newA, oldB, newB, oldC, newC;
        for (int i = 0; i < 4990; ++i) {
            oldA.Add(Numbered("a", i), "old a " + std::to_string(i));
            newA.Add(Numbered("a", i), "new a " + std::to_string(i));
            if (i < 4900) oldB.Add(Numbered("b", i), "old b " + std::to_string(i));
            newB.Add(Numbered("b", i), "new b " + std::to_string(i));
        }
        for (int i = 0; i < 100; ++i) {
            oldC.Add(Numbered("c", i), "old c " + std::to_string(i));
            newC.Add(Numbered("c", i), "new c " + std::to_string(i));
        }
        PutFile(Old("data/a.pak"), PackBytes(oldA));
        PutFile(New("data/a.pak"), PackBytes(newA));
        PutFile(Old("data/b.pak"), PackBytes(oldB));
        PutFile(New("data/b.pak"), PackBytes(newB));
        PutFile(Old("data/c.pak"), PackBytes(oldC));
        PutFile(New("data/c.pak"), PackBytes(newC));
        fs::create_directories(Old("loose"));
        for (int i = 0; i < 15; ++i) {
            PutFile(New("loose/" + Numbered("c", i)), "created " + std::to_string(i));
            PutFile(Old("loose/" + Numbered("r", i)), "old " + std::to_string(i));
            PutFile(New("loose/" + Numbered("r", i)), "replaced " + std::to_string(i));
        }
        PutFile(s_dir->Path("Update.exe"), UpdaterBytes());
        s_made = new ToolResult(RunPatchkit({"make", s_dir->Path("old"), s_dir->Path("new"), Set(0),
                                             "--exe", s_dir->Path("Update.exe"), "--split"}));
    }
    static void TearDownTestSuite() {
        delete s_made;
        delete s_dir;
    }

    static std::string Old(const std::string& name) { return s_dir->Path("old/" + name); }
    static std::string New(const std::string& name) { return s_dir->Path("new/" + name); }
    // Set 0: the stem make was given.
    static std::string Set(int k) {
        return s_dir->Path("split") + (k ? "-" + std::to_string(k) : "");
    }
    static std::string Install() { return s_dir->Path("install"); }

    // What apply prints when set k stops on the loose file of set k-1 that it looks at first.
    // The destination of a tie inside a pack, as the stop text names it after the install folder.
    static std::string EntryOf(const std::string& pack, const std::string& entry) { return pack + "」のデータ「" + entry; }
    static std::string EarlierSetStop(int k, const std::string& name) {
        std::string earlier = "「split-" + std::to_string(k - 1) + "」";
        return "更新先ファイル「" + Install() + "/" + name + "」は、更新ファイル" + earlier +
               "で更新されていません。この更新ファイルは" + earlier +
               "の次に適用するものです。先に" + earlier +
               "で更新してから、もう一度更新してください。更新処理を中止します。";
    }

    static TempDir* s_dir;
    static ToolResult* s_made;
};

TempDir* SplitOrderTest::s_dir = nullptr;
ToolResult* SplitOrderTest::s_made = nullptr;

// Each set after the first names the one before it, and ties itself to it with a guard line of
// that set's content for every destination that set writes: 8 files and 4,990 entries of set 1,
// 8 files and 4,990 entries of set 2.
TEST_F(SplitOrderTest, EachSetAfterTheFirstNamesAndGuardsWhatTheSetBeforeItWrites) {
    ASSERT_EQ(s_made->exitCode, 0) << s_made->err;
    EXPECT_FALSE(fs::exists(Set(1) + "/UpDate.req"));
    for (int k : {2, 3}) {
        SCOPED_TRACE(k);
        std::string name = "split-" + std::to_string(k - 1) + "\r\n";
        EXPECT_EQ(GetFile(Set(k) + "/UpDate.req"), name);
        std::string sum = GetFile(Set(k) + "/UpDate.sum");
        // Its file line, as for every file that the run reads from the set.
        EXPECT_NE(sum.find("\r\n" + Sha256Hex(name) + " " + std::to_string(name.size()) +
                           " UpDate.req\r\n"),
                  std::string::npos);
        auto tie = [](const std::string& content, const std::string& names) {
            std::string digest = Sha256Hex(content) + " " + std::to_string(content.size());
            return "guard " + digest + " " + digest + " " + names + "\r\n";
        };
        size_t ties = 0;
        for (size_t at = sum.find("guard "); at != std::string::npos;
             at = sum.find("guard ", at + 1)) {
            std::istringstream line(sum.substr(at, sum.find("\r\n", at) - at));
            std::string word, oldDigest, oldSize, newDigest, newSize;
            line >> word >> oldDigest >> oldSize >> newDigest >> newSize;
            ties += oldDigest == newDigest && oldSize == newSize;
        }
        EXPECT_EQ(ties, 8u + 4990u);
        if (k == 2) {
            EXPECT_NE(sum.find(tie("created 0", "loose\\c0000")), std::string::npos);
            EXPECT_NE(sum.find(tie("new a 4989", "data\\a.pak a4989")), std::string::npos);
            EXPECT_EQ(sum.find(tie("new b 0", "data\\b.pak b0000")), std::string::npos)
                << "set 2's own entry";
        } else {
            EXPECT_NE(sum.find(tie("replaced 0", "loose\\r0000")), std::string::npos);
            EXPECT_NE(sum.find(tie("new b 4989", "data\\b.pak b4989")), std::string::npos)
                << "an entry set 2 adds";
        }
    }
}

TEST_F(SplitOrderTest, OutOfOrderEachSetStopsBeforeAnyChangeAndInOrderOrRunAgainEachApplies) {
    ASSERT_EQ(s_made->exitCode, 0) << s_made->err;
    struct Step {
        int set;
        // A stop: the file of the set before that it names (the first in the order of their
        // destinations that does not hold it); empty, the set applies.
        std::string stopsAt;
        const char* end = "";  // what an applying set closes with
    };
    const struct {
        const char* why;
        std::vector<Step> steps;
        bool givesNew;
    } cases[] = {
        {"set 2 on OLD", {{2, EntryOf("data\\a.pak", "a0000")}}, false},
        {"set 3 on OLD", {{3, EntryOf("data\\b.pak", "b0000")}}, false},
        {"set 3 after set 1", {{1, "", kChanged}, {3, EntryOf("data\\b.pak", "b0000")}}, false},
        {"set 2 twice on OLD", {{2, EntryOf("data\\a.pak", "a0000")}, {2, EntryOf("data\\a.pak", "a0000")}}, false},
        {"in order, then all again",
         {{1, "", kChanged},
          {2, "", kChanged},
          {3, "", kChanged},
          {1, "", kUpToDate},
          {2, "", kUpToDate},
          {3, "", kUpToDate}},
         true},
        {"each run again at once, then backwards",
         {{1, "", kChanged},
          {1, "", kUpToDate},
          {2, "", kChanged},
          {2, "", kUpToDate},
          {3, "", kChanged},
          {3, "", kUpToDate},
          {2, "", kUpToDate},
          {1, "", kUpToDate}},
         true},
        {"set 1 again between, set 3 refused before set 2",
         {{1, "", kChanged},
          {3, EntryOf("data\\b.pak", "b0000")},
          {1, "", kUpToDate},
          {2, "", kChanged},
          {1, "", kUpToDate},
          {3, "", kChanged}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(Install());
        fs::copy(s_dir->Path("old"), Install(), fs::copy_options::recursive);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.set);
            auto before = Snapshot(Install());
            ToolResult applied = RunPatchkit({"apply", Set(step.set), Install()});
            if (step.stopsAt.empty()) {
                EXPECT_EQ(applied.exitCode, 0) << applied.out << applied.err;
                EXPECT_EQ(applied.out, step.end);
                continue;
            }
            std::string stop = EarlierSetStop(step.set, step.stopsAt);
            EXPECT_EQ(applied.exitCode, 1);
            EXPECT_EQ(applied.out, "[アップデート中止] " + stop + "\n");
            EXPECT_TRUE(Snapshot(Install()) == before) << "the install is byte for byte as it was";
            // check foresees the same stop, as its last line.
            ToolResult checked = RunPatchkit({"check", Set(step.set), Install()});
            EXPECT_EQ(checked.exitCode, 1);
            EXPECT_NE(
                checked.out.find("earlier set: does not hold yet what split-" +
                                 std::to_string(step.set - 1) + ", the set to run first, brings: "),
                std::string::npos)
                << checked.out;
            EXPECT_EQ(checked.out.substr(checked.out.size() - stop.size() - 1), stop + "\n");
        }
        if (!c.givesNew) continue;
        auto expected = FilesBelow(s_dir->Path("new")), result = FilesBelow(Install());
        for (const char* pack : {"data/a.pak", "data/b.pak", "data/c.pak"}) {
            EXPECT_EQ(ReadPackFile(Install() + "/" + pack).contents,
                      ReadPackFile(New(pack)).contents)
                << pack;
            expected.erase(pack);
            result.erase(pack);
        }
        EXPECT_TRUE(result == expected);
    }
}

// --no-guard leaves out the guard of each set's own entries, never the tie: it asks only for
// what the set before brings, whatever the install held before that set ran.
TEST_F(SplitOrderTest, WithoutTheGuardTheSetsAreStillTied) {
    std::string out = s_dir->Path("unguarded");
    ToolResult made =
        RunPatchkit({"make", s_dir->Path("old"), s_dir->Path("new"), out, "--split", "--no-guard"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(GetFile(out + "-1/UpDate.sum").find("guard "), std::string::npos);
    std::string sum = GetFile(out + "-2/UpDate.sum");
    size_t guards = 0;
    for (size_t at = sum.find("guard "); at != std::string::npos; at = sum.find("guard ", at + 1))
        ++guards;
    EXPECT_EQ(guards, 8u + 4990u) << "the ties alone";
    EXPECT_EQ(GetFile(out + "-2/UpDate.req"), "unguarded-1\r\n");
    fs::remove_all(Install());
    fs::copy(s_dir->Path("old"), Install(), fs::copy_options::recursive);
    auto before = Snapshot(Install());
    ToolResult refused = RunPatchkit({"apply", out + "-2", Install()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("は、更新ファイル「unguarded-1」で更新されていません。"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(Snapshot(Install()) == before);
}

// A run of set 1 cut off before its last file leaves that file old: set 2 refuses until set 1
// has run whole, which it then does.
TEST_F(SplitOrderTest, ASetCutOffPartWayIsNotBroughtUntilItRunsWhole) {
    ASSERT_EQ(s_made->exitCode, 0) << s_made->err;
    fs::remove_all(Install());
    fs::copy(s_dir->Path("old"), Install(), fs::copy_options::recursive);
    ASSERT_EQ(RunPatchkit({"apply", Set(1), Install()}).exitCode, 0);
    // The last file that set 1 creates, never made.
    fs::remove(Install() + "/loose/c0007");
    auto before = Snapshot(Install());
    ToolResult refused = RunPatchkit({"apply", Set(2), Install()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "[アップデート中止] " + EarlierSetStop(2, "loose\\c0007") + "\n");
    EXPECT_TRUE(Snapshot(Install()) == before);
    ToolResult again = RunPatchkit({"apply", Set(1), Install()});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, kChanged);
    EXPECT_EQ(GetFile(Install() + "/loose/c0007"), "created 7");
    EXPECT_EQ(RunPatchkit({"apply", Set(2), Install()}).exitCode, 0);
}

}  // namespace
