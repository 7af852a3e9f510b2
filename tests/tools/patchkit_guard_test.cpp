// Update sets made by patchkit make guard what they replace and name the product: applied by
// patchkit apply, each set takes an install only from the version it was made from, or from
// what it already made of it. check foresees the stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/pack_builder.h"
#include "tests/support/signed_set.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

const char* const kData[3] = {"data 0", "data one", "data two, longer"};
const char* const kMap[3] = {"map 0", "map one", "map two, longer"};

const char kOtherVersion[] = "は、この更新ファイルが対象とするバージョンのものではありません。"
                             "この更新ファイルは別のバージョンのゲーム用です。更新処理を中止します。";
const char kOtherProduct[] = "この更新ファイルは別の製品のためのものです。"
                             "正規の配布元からこの製品の更新ファイルをダウンロードしてください。更新処理を中止します。";
const char kChanged[] = "[アップデート終了] ファイル更新処理が終了しました\n";
const char kUpToDate[] = "[アップデート終了] 全データが最新でしたので更新処理は行いませんでした\n";

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

std::string GuardOf(const std::string& before, const std::string& after, const std::string& names) {
    return "guard " + Sha256Hex(before) + " " + std::to_string(before.size()) + " " + Sha256Hex(after) + " " +
           std::to_string(after.size()) + " " + names + "\r\n";
}

class GuardToolTest : public ::testing::Test {
protected:
    // The game in three versions: a loose file and a pack entry change, the rest stays.
    void SetUp() override {
        for (int v = 0; v < 3; ++v) PutVersion(Version(v), v);
    }
    void PutVersion(const std::string& root, int v) {
        PutFile(root + "/Tovalune.exe", "game");
        PutFile(root + "/data.txt", kData[v]);
        PutFile(root + "/game.pak", PackBytes(PackBuilder().Add("other.bin", "kept").Add("map.bin", kMap[v])));
    }
    std::string Version(int v) const { return m_dir.Path("v" + std::to_string(v)); }
    std::string Set(const std::string& name) const { return m_dir.Path(name); }
    std::string Install() const { return m_dir.Path("install"); }
    ToolResult Make(int from, int to, const std::string& set, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"make", Version(from), Version(to), Set(set)};
        args.insert(args.end(), more.begin(), more.end());
        return RunPatchkit(args);
    }
    ToolResult Apply(const std::string& set, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"apply", Set(set), Install()};
        args.insert(args.end(), more.begin(), more.end());
        return RunPatchkit(args);
    }
    // "hex size name" of a file of an update set, by sha256sum.
    std::string LineOf(const std::string& set, const std::string& name) {
        std::string bytes = GetFile(Set(set) + "/" + name);
        return Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " " + name + "\r\n";
    }
    std::string InstalledMap() { return ReadPackFile(Install() + "/game.pak").contents["map.bin"]; }

    TempDir m_dir;
};

TEST_F(GuardToolTest, MakeGuardsEveryReplacedFileAndRepointedEntry) {
    ToolResult made = Make(0, 1, "set1");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(GetFile(Set("set1/UpDate.lst")), "R\tdata.txt\r\nP\tpatch.pak\r\nI\tgame.pak\tmap.bin\tmap.bin\r\nP\r\n");
    EXPECT_EQ(GetFile(Set("set1/UpDate.sum")), "UpDate.sum 2 SHA-256\r\n" + kProductLine + LineOf("set1", "UpDate.lst") +
                                                   LineOf("set1", "data.txt") + LineOf("set1", "patch.pak") +
                                                   GuardOf(kData[0], kData[1], "data.txt") +
                                                   GuardOf(kMap[0], kMap[1], "game.pak map.bin"));
    ToolResult checked = RunPatchkit({"check", Set("set1")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_NE(checked.out.find("sum: \"UpDate.sum\" format 2, product Quillfen\\トヴァルーン, guard lines: 2\n"),
              std::string::npos)
        << checked.out;

    // A new file and a new entry replace nothing, yet they are guarded: the install must lack
    // them, or hold NEW's content already.
    PutFile(Version(2) + "/fresh.txt", "fresh");
    PutFile(Version(2) + "/game.pak",
            PackBytes(PackBuilder().Add("other.bin", "kept").Add("map.bin", kMap[1]).Add("new.bin", "new")));
    PutFile(Version(2) + "/data.txt", kData[1]);
    ASSERT_EQ(Make(1, 2, "fresh").exitCode, 0);
    std::string sum = GetFile(Set("fresh/UpDate.sum"));
    EXPECT_EQ(sum.substr(sum.find("guard ")), "guard - - " + Sha256Hex("fresh") + " 5 fresh.txt\r\n" +
                                                  "guard - - " + Sha256Hex("new") + " 3 game.pak new.bin\r\n")
        << sum;
}

// Each apply is a new run on the same install: every case starts from a fresh copy of version
// 0 (or of a mixed install) and applies the sets in turn.
TEST_F(GuardToolTest, SetsApplyOnlyToTheVersionTheyWereMadeFrom) {
    ASSERT_EQ(Make(0, 1, "set1").exitCode, 0);
    ASSERT_EQ(Make(1, 2, "set2").exitCode, 0);
    struct Step {
        const char* set;
        bool stops;
        std::string end;  // what apply prints; for a stop, how it names the destination
    };
    const struct {
        const char* why;
        int data, map;  // the versions installed at first
        std::vector<Step> steps;
        int data2, map2;  // the versions at the end
    } cases[] = {
        {"sets 1 and 2 in turn", 0, 0, {{"set1", false, kChanged}, {"set2", false, kChanged}}, 2, 2},
        {"set 1 again after set 2",
         0,
         0,
         {{"set1", false, kChanged}, {"set2", false, kChanged}, {"set1", true, "data.txt」"}},
         2,
         2},
        {"set 2 on version 0", 0, 0, {{"set2", true, "data.txt」"}}, 0, 0},
        {"set 2 where the pack entry is still version 0", 1, 0, {{"set2", true, "game.pak」のデータ「map.bin」"}}, 1, 0},
        {"set 2 run again",
         0,
         0,
         {{"set1", false, kChanged}, {"set2", false, kChanged}, {"set2", false, kUpToDate}},
         2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(Install());
        PutVersion(Install(), c.data);
        PutFile(Install() + "/game.pak", GetFile(Version(c.map) + "/game.pak"));
        for (const Step& step : c.steps) {
            auto before = Snapshot(Install());
            ToolResult applied = Apply(step.set);
            EXPECT_EQ(applied.exitCode, step.stops ? 1 : 0) << applied.out;
            if (step.stops) {
                EXPECT_NE(applied.out.find("[アップデート中止] 更新先ファイル「"), std::string::npos) << applied.out;
                EXPECT_NE(applied.out.find(step.end + kOtherVersion + "\n"), std::string::npos) << applied.out;
                EXPECT_EQ(Snapshot(Install()), before);
                // check foresees the same stop.
                ToolResult checked = RunPatchkit({"check", Set(step.set), Install()});
                EXPECT_EQ(checked.exitCode, 1);
                EXPECT_NE(checked.out.find("other version: "), std::string::npos) << checked.out;
                EXPECT_NE(checked.out.find(step.end + kOtherVersion + "\n"), std::string::npos) << checked.out;
            } else {
                EXPECT_EQ(applied.out, step.end);
            }
        }
        EXPECT_EQ(GetFile(Install() + "/data.txt"), kData[c.data2]);
        EXPECT_EQ(InstalledMap(), kMap[c.map2]);
    }
}

// A file that set 1 creates and an entry that it adds, changed again by set 2: set 1 run after
// set 2 would put back version 1 of both. Its replaced file holds version 1 still (set 2 left it
// alone), so that guard passes; what set 1 creates or adds must be guarded too, or an older set
// brings part of a newer install back to its own version.
TEST_F(GuardToolTest, AnOlderSetChangesNothingItCreatedThatANewerSetChanged) {
    PutFile(Version(1) + "/fresh.txt", "fresh one");
    PutFile(Version(2) + "/fresh.txt", "fresh two, longer");
    PutFile(Version(1) + "/game.pak",
            PackBytes(PackBuilder().Add("other.bin", "kept").Add("map.bin", kMap[1]).Add("new.bin", "new one")));
    PutFile(Version(2) + "/data.txt", kData[1]);
    PutFile(Version(2) + "/game.pak", PackBytes(PackBuilder()
                                                    .Add("other.bin", "kept")
                                                    .Add("map.bin", kMap[1])
                                                    .Add("new.bin", "new two, longer")));
    ASSERT_EQ(Make(0, 1, "set1").exitCode, 0);
    ASSERT_EQ(Make(1, 2, "set2").exitCode, 0);
    PutVersion(Install(), 0);
    ASSERT_EQ(Apply("set1").out, kChanged);
    ASSERT_EQ(Apply("set2").out, kChanged);
    ASSERT_EQ(GetFile(Install() + "/fresh.txt"), "fresh two, longer");

    auto before = Snapshot(Install());
    ToolResult again = Apply("set1");
    EXPECT_EQ(again.exitCode, 1) << again.out;
    EXPECT_NE(again.out.find(kOtherVersion), std::string::npos) << again.out;
    EXPECT_EQ(GetFile(Install() + "/fresh.txt"), "fresh two, longer");
    EXPECT_EQ(ReadPackFile(Install() + "/game.pak").contents["new.bin"], "new two, longer");
    EXPECT_EQ(Snapshot(Install()), before);
}

TEST_F(GuardToolTest, TheProductIsTheProgramsOrTheSetIsRefused) {
    ASSERT_EQ(Make(0, 1, "other", {"--product", "Quillfen\\Other"}).exitCode, 0);
    std::string sum = GetFile(Set("other/UpDate.sum"));
    EXPECT_EQ(sum.substr(0, sum.find("\r\n", 22) + 2), "UpDate.sum 2 SHA-256\r\nproduct Quillfen\\Other\r\n");

    PutVersion(Install(), 0);
    auto before = Snapshot(Install());
    ToolResult refused = Apply("other");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, std::string("[アップデート中止] ") + kOtherProduct + "\n");
    EXPECT_EQ(Snapshot(Install()), before);
    ToolResult checked = RunPatchkit({"check", Set("other")});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("product: the set is made for Quillfen\\Other, not for Quillfen\\トヴァルーン\n"),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(std::string("stop: ") + kOtherProduct + "\n"), std::string::npos) << checked.out;

    // A program built for that product takes it.
    EXPECT_EQ(RunPatchkit({"check", Set("other"), "--product", "Quillfen\\Other"}).exitCode, 0);
    ToolResult applied = Apply("other", {"--product", "Quillfen\\Other"});
    EXPECT_EQ(applied.out, kChanged);
    EXPECT_EQ(GetFile(Install() + "/data.txt"), kData[1]);

    // --no-guard: still format 2 with the product, without guard lines.
    ASSERT_EQ(Make(0, 1, "unguarded", {"--no-guard"}).exitCode, 0);
    EXPECT_EQ(GetFile(Set("unguarded/UpDate.sum")), "UpDate.sum 2 SHA-256\r\n" + kProductLine +
                                                        LineOf("unguarded", "UpDate.lst") +
                                                        LineOf("unguarded", "data.txt") +
                                                        LineOf("unguarded", "patch.pak"));

    for (const char* product : {"Quillfen Other", "", "Quill\tfen"}) {
        ToolResult bad = Make(0, 1, "bad", {"--product", product});
        EXPECT_EQ(bad.exitCode, 2) << product;
        EXPECT_FALSE(fs::exists(Set("bad"))) << product;
    }
}

// A set whose "UpDate.sum" is of format 1 (as makes before the guard wrote it) still passes a
// program without a key; with the key it is refused, however genuine its signature.
TEST_F(GuardToolTest, CheckWithTheKeyRefusesAFormatOneSum) {
    ASSERT_EQ(Make(0, 1, "set1").exitCode, 0);
    PutFile(Set("set1/UpDate.sum"), "UpDate.sum 1 SHA-256\r\n" + LineOf("set1", "UpDate.lst") + LineOf("set1", "data.txt") +
                                        LineOf("set1", "patch.pak"));
    std::string key = m_dir.Path("key.pem"), pub = m_dir.Path("pub.pem");
    ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out '" + key + "' && openssl pkey -in '" +
                           key + "' -pubout -out '" + pub + "' && openssl dgst -sha256 -sign '" + key + "' -out '" +
                           Set("set1/UpDate.sig") + "' '" + Set("set1/UpDate.sum") + "'")
                              .c_str()),
              0);
    PutVersion(Install(), 0);

    ToolResult unkeyed = RunPatchkit({"check", Set("set1"), Install()});
    EXPECT_EQ(unkeyed.exitCode, 0) << unkeyed.out;
    EXPECT_NE(unkeyed.out.find("sum: \"UpDate.sum\" format 1: no product, no guard lines\n"), std::string::npos)
        << unkeyed.out;
    ToolResult keyed = RunPatchkit({"check", Set("set1"), Install(), "--publisher-key", pub});
    EXPECT_EQ(keyed.exitCode, 1);
    EXPECT_NE(keyed.out.find("not signed: \"UpDate.sum\" is format 1"), std::string::npos) << keyed.out;
    EXPECT_NE(keyed.out.find("stop: 更新ファイルが発行元のものであることを確認できませんでした。"), std::string::npos)
        << keyed.out;
}

// Names of the set and of the install are one file where Windows takes them for one:
// letters folded character by character, never the second byte of a double-byte character.
TEST_F(GuardToolTest, NamesFoldAsWindowsFoldsThem) {
    // "ア" is 83 41 and "ヂ" 83 61: a bytewise fold took them for one name.
    PutFile(Version(0) + "/ア.txt", "a old");
    PutFile(Version(1) + "/ア.txt", "a new");
    PutFile(Version(1) + "/ヂ.txt", "di new");
    ToolResult made = Make(0, 1, "kana");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(GetFile(Set("kana/UpDate.lst")), "R\tdata.txt\r\nR\t\x83\x41.txt\r\nC\t\x83\x61.txt\r\nP\tpatch.pak\r\n"
                                               "I\tgame.pak\tmap.bin\tmap.bin\r\nP\r\n");
    std::string sum = GetFile(Set("kana/UpDate.sum"));
    EXPECT_NE(sum.find(Sha256Hex("a new") + " 5 \x83\x41.txt\r\n"), std::string::npos) << sum;
    EXPECT_NE(sum.find(Sha256Hex("di new") + " 6 \x83\x61.txt\r\n"), std::string::npos) << sum;
    EXPECT_NE(sum.find(GuardOf("a old", "a new", "\x83\x41.txt")), std::string::npos) << sum;
    PutVersion(Install(), 0);
    PutFile(Install() + "/ア.txt", "a old");
    // check tells them apart as the run does: ヂ.txt is created, not taken for ア.txt replaced.
    ToolResult checked = RunPatchkit({"check", Set("kana"), Install()});
    EXPECT_NE(checked.out.find("line 3: create: C ヂ.txt\n"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("line 2: replace: R ア.txt\n"), std::string::npos) << checked.out;
    EXPECT_EQ(Apply("kana").out, kChanged);
    EXPECT_EQ(GetFile(Install() + "/ア.txt"), "a new");
    EXPECT_EQ(GetFile(Install() + "/ヂ.txt"), "di new");

    // Full-width "Ａ" and "ａ", like "a" and "A", are one file to Windows.
    const struct {
        const char *one, *other, *set;
    } pairs[] = {{"a.txt", "A.TXT", "ascii"}, {"Ａ.txt", "ａ.txt", "wide"}};
    for (const auto& pair : pairs) {
        fs::remove_all(Version(2));
        PutVersion(Version(2), 2);
        PutFile(Version(2) + "/" + pair.one, "one");
        PutFile(Version(2) + "/" + pair.other, "two");
        ToolResult refused = Make(1, 2, pair.set);
        EXPECT_EQ(refused.exitCode, 1) << pair.set;
        EXPECT_NE(refused.err.find("names that Windows takes for one file"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(Set(pair.set)));
    }
}

// The stop names a destination of another version as the set spells it, shown on the console
// like every other name: a file or pack entry named in Japanese reads as Japanese, in apply's
// stop as in check's.
TEST_F(GuardToolTest, TheStopShowsANameOutsideAsciiAsText) {
    for (int v = 0; v < 3; ++v) {
        PutFile(Version(v) + "/データ.txt", kData[v]);
        // "地図.bin", in code page 932 as pack names are.
        PutFile(Version(v) + "/game.pak",
                PackBytes(PackBuilder().Add("other.bin", "kept").Add("\x92\x6E\x90\x7D.bin", kMap[v])));
    }
    ASSERT_EQ(Make(0, 1, "set1").exitCode, 0);
    const struct {
        const char* why;
        int data, map;
        std::string named;
    } cases[] = {
        {"a loose file", 2, 0, "データ.txt」"},
        {"a pack entry", 0, 2, "game.pak」のデータ「地図.bin」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(Install());
        PutVersion(Install(), 0);
        PutFile(Install() + "/データ.txt", kData[c.data]);
        PutFile(Install() + "/game.pak", GetFile(Version(c.map) + "/game.pak"));
        ToolResult checked = RunPatchkit({"check", Set("set1"), Install()});
        EXPECT_NE(checked.out.find(c.named + kOtherVersion + "\n"), std::string::npos) << checked.out;
        ToolResult applied = Apply("set1");
        EXPECT_EQ(applied.exitCode, 1);
        EXPECT_NE(applied.out.find("[アップデート中止] 更新先ファイル「"), std::string::npos) << applied.out;
        EXPECT_NE(applied.out.find(c.named + kOtherVersion + "\n"), std::string::npos) << applied.out;
    }
}

}  // namespace
