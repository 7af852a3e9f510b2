// patchkit check: the report on lists with each pitfall of the list format, line by line.
#include <gtest/gtest.h>

#include <filesystem>

#include "fileio/file_handle.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_reader.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

const char kSourceMissing[] = "stop: 更新用ファイルが見つかりませんでした。更新処理を中止します。\n";
const char kListFailed[] = "stop: 更新ファイルリストが正常に取得出来ませんでした。更新処理を中止します。\n";
const char kNoInstall[] = "result: the list and its sources pass; give INSTALL to check the rest\n";

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

struct CheckCase {
    const char* what;
    std::string list;
    std::map<std::string, std::string> patch;    // files of the update set
    std::map<std::string, std::string> install;  // with Tovalune.exe added; empty: no INSTALL
    std::string report;
    int exitCode;
};

std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST(CheckTest, ReportsEveryPitfallOfTheListExactly) {
    const std::string x253(253, 'x'), x47(47, 'x');
    const CheckCase cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "C\ta.txt\r\nC\tb.txt\r\n", {{"a.txt", "a"}, {"b.txt", "b"}}, {},
         "line 1: warning: the list begins with a UTF-8 byte-order mark: Update.exe drops its first line; save it "
         "as Shift-JIS (code page 932)\n"
         "line 1: dropped: starts with a UTF-8 byte-order mark: \"\\xEF\\xBB\\xBFC\\ta.txt\"\n"
         "entries: 1 of 5000\n"
         "totals: 1 warning, 1 dropped\n" + std::string(kNoInstall),
         0},
        {"blank in a name", "C\tmy file.txt\r\n", {{"my file.txt", "m"}}, {},
         "line 1: field cut: C uses \"my\"; 1 more field dropped (fields are split at blanks and tabs)\n"
         "entries: 1 of 5000\n"
         "line 1: source missing: my\n"
         "totals: 1 field cut, 1 source missing\n" + std::string(kSourceMissing),
         1},
        {"J takes three fields as I does", "J\tg.pak\ts.bin\te.bin\r\nJ\tg.pak\ts.bin\te.bin\tmore\r\n", {}, {},
         "line 2: field cut: J uses \"g.pak\" \"s.bin\" \"e.bin\"; 1 more field dropped (fields are split at blanks and tabs)\n"
         "entries: 2 of 5000\n"
         "refused: a D or J entry without its record in \"UpDate.sum\" format 3: the set is damaged\n"
         "totals: 1 field cut, 1 refused\n"
         "stop: 更新ファイル「UpDate.sum」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。\n",
         1},
        {"line of 300 bytes", "C\t" + x253 + x47 + "\r\nE\r\n", {}, {},
         "line 1: cut: longer than 255 bytes: read as 2 pieces, each one a line of its own\n"
         "line 1: dropped (a further piece): unknown letter 'x': \"" + x47 + "\"\n"
         "entries: 2 of 5000\n"
         "line 1: source missing: " + x253 + "\n"
         "totals: 1 cut, 1 dropped (a further piece), 1 source missing\n" + kSourceMissing,
         1},
        {"dropped lines", "c\ta.txt\n\n I\tp.pak\ta.txt\nI\tp.pak\nR\nQ\na.txt\nE and more\n", {{"a.txt", "a"}}, {},
         "line 1: dropped: unknown letter 'c': letters are upper case: \"c\\ta.txt\"\n"
         "line 2: dropped: blank line: \"\"\n"
         "line 3: dropped: starts with a blank or a tab: \" I\\tp.pak\\ta.txt\"\n"
         "line 4: dropped: I needs a pack and a source: \"I\\tp.pak\"\n"
         "line 5: dropped: R needs a file name: \"R\"\n"
         "line 6: dropped: unknown letter 'Q': \"Q\"\n"
         "line 7: dropped: unknown letter 'a': \"a.txt\"\n"
         "line 8: ignored: E takes no field; 2 more fields dropped (fields are split at blanks and tabs)\n"
         "entries: 1 of 5000\n"
         "totals: 7 dropped, 1 ignored\n" + std::string(kNoInstall),
         0},
        {"5001 entries", Repeat("E\r\n", 5001), {}, {},
         "entries: 5001 of 5000: too many, Update.exe refuses the list\ntotals: nothing found\n" + std::string(kListFailed), 1},
        {"no entry", "c\ta.txt\r\n", {}, {},
         "line 1: dropped: unknown letter 'c': letters are upper case: \"c\\ta.txt\"\n"
         "entries: 0 of 5000\n"
         "refused: no entry: Update.exe refuses the list\n"
         "totals: 1 dropped, 1 refused\n" + std::string(kListFailed),
         1},
        {"a name that leaves its folder", "C\t..\\evil.txt\r\n", {}, {},
         "entries: 1 of 5000\n"
         "line 1: refused: a name leaves its folder, so Update.exe refuses the whole list: \"C\\t..\\evil.txt\"\n"
         "totals: 1 refused\n" + std::string(kListFailed),
         1},
        {"sources following P",
         "P\tsrc.pak\r\nI\tg.pak\tpacked.txt\tpacked.txt\r\nI\tg.pak\tloose.txt\r\nI\tg.pak\tnone.txt\r\nP\r\nC\tpacked.txt\r\n"
         "P\tnothere.pak\r\nC\tloose.txt\r\n",
         {{"src.pak", PackBytes(PackBuilder().Add("packed.txt", "p"))}, {"loose.txt", "l"}}, {},
         "entries: 8 of 5000\n"
         "line 7: warning: no such source pack; sources are looked up as files: nothere.pak\n"
         "line 4: source missing: none.txt (neither in src.pak nor a file)\n"
         "totals: 1 warning, 1 source missing\n" + std::string(kSourceMissing),
         1},
        {"a list saved as UTF-8", "C\tソ.txt\r\n", {{"ソ.txt", "s"}}, {},
         "entries: 1 of 5000\n"
         "line 1: warning: the name is UTF-8, not code page 932, and names no file: ソ.txt\n"
         "line 1: source missing: 繧ｽ.txt\n"
         "totals: 1 warning, 1 source missing\n" + std::string(kSourceMissing),
         1},
        {"destinations with the switch",
         "R\tmissing.txt\r\nN\r\nR\tunchecked.txt\r\nE\r\nI\tplain.pak\tx.txt\r\nI\tgame.pak\tx.txt\r\n",
         {{"missing.txt", "m"}, {"unchecked.txt", "u"}, {"x.txt", "x"}},
         {{"plain.pak", "not a pack"}, {"game.pak", PackBytes(PackBuilder().Add("a", "b"))}},
         "entries: 6 of 5000\n"
         "line 1: destination missing: missing.txt\n"
         "totals: 1 destination missing\n"
         "stop: 更新先ファイルが見つかりませんでした。更新処理を中止します。\n",
         1},
        {"a destination that is no pack", "N\r\nR\tunchecked.txt\r\nE\r\nI\tplain.pak\tx.txt\r\n",
         {{"unchecked.txt", "u"}, {"x.txt", "x"}}, {{"plain.pak", "not a pack"}},
         "entries: 4 of 5000\n"
         "line 4: not a pack: no signature \"QVR001\": plain.pak\n"
         "totals: 1 not a pack\n"
         "stop: 更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。\n",
         1},
        {"what each entry would do",
         "C\tsame.txt\r\nR\told.txt\r\nC\tnew.txt\r\nI\tgame.pak\tk.txt\tkeep\r\nI\tgame.pak\tnew.txt\told\r\n"
         "I\tgame.pak\tnew.txt\tadded\r\nC\tnew.txt\r\n",
         {{"same.txt", "s"}, {"old.txt", "new"}, {"new.txt", "n"}, {"k.txt", "k"}},
         {{"same.txt", "s"}, {"old.txt", "old"}, {"game.pak", PackBytes(PackBuilder().Add("keep", "k").Add("old", "o"))}},
         "entries: 7 of 5000\n"
         "line 1: identical: C same.txt\n"
         "line 2: replace: R old.txt\n"
         "line 3: create: C new.txt\n"
         "line 4: identical: I game.pak keep\n"
         "line 5: repoint: I game.pak old\n"
         "line 6: add: I game.pak added\n"
         "line 7: identical: C new.txt\n"
         "totals: 3 identical, 1 replace, 1 create, 1 repoint, 1 add\n"
         "closing: ファイル更新処理が終了しました\n",
         0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        for (const auto& file : c.patch) PutFile(dir.Path("patch/" + file.first), file.second);
        std::vector<std::string> args{"check", dir.Path("patch")};
        if (!c.install.empty()) {
            PutFile(dir.Path("install/Tovalune.exe"), "game");
            for (const auto& file : c.install) PutFile(dir.Path("install/" + file.first), file.second);
            args.push_back(dir.Path("install"));
        }
        auto before = FilesBelow(dir.path());
        ToolResult checked = RunPatchkit(args);
        EXPECT_EQ(checked.out, c.report);
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.err;
        EXPECT_EQ(FilesBelow(dir.path()), before) << "check writes nothing";
    }
}

TEST(CheckTest, JsonCarriesTheSameFindings) {
    TempDir dir;
    PutFile(dir.Path("patch/UpDate.lst"), "C\ta.txt\r\nx\r\n");
    ToolResult checked = RunPatchkit({"check", dir.Path("patch"), "--json"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out,
              "{\"findings\":[\n"
              "{\"line\":2,\"kind\":\"dropped\",\"text\":\"unknown letter 'x': \\\"x\\\"\"},\n"
              "{\"line\":0,\"kind\":\"entries\",\"text\":\"1 of 5000\"},\n"
              "{\"line\":1,\"kind\":\"source missing\",\"text\":\"a.txt\"}],\n"
              "\"entries\":1,\"totals\":{\"dropped\":1,\"source missing\":1},\"result\":\"stop\",\"text\":\"更新用ファイルが見つかりませんでした。更新処理を中止します。\"}\n");
}

// An update never makes folders: C into a missing one meets its prompt. check says so;
// apply prints the prompt, answers Cancel (or Retry while --retry allows) and stops.
TEST(CheckTest, APromptIsForeseenAndApplyAnswersIt) {
    TempDir dir;
    PutFile(dir.Path("patch/UpDate.lst"), "C\tsub\\new.txt\r\n");
    PutFile(dir.Path("patch/sub/new.txt"), "n");
    PutFile(dir.Path("install/Tovalune.exe"), "game");
    const std::string prompt = "ファイルの更新中にエラーが発生しました\n\nfilename:";
    const std::string stop = "ファイルの更新が出来ませんでした。更新処理を中止します。\n";

    ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 1);
    // Foreseen by the run's own check before its first write, with the write's error.
    EXPECT_EQ(checked.out.find("entries: 1 of 5000\nline 1: prompt: " + prompt), 0u) << checked.out;
    EXPECT_NE(checked.out.find("sub\\new.txt\nerrorcode:3\n"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.substr(checked.out.size() - stop.size() - 6), "stop: " + stop);

    for (int retries : {0, 2}) {
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install"), "--retry", std::to_string(retries)});
        EXPECT_EQ(applied.exitCode, 1);
        size_t prompts = 0;
        for (size_t at = applied.out.find(prompt); at != std::string::npos; at = applied.out.find(prompt, at + 1)) ++prompts;
        EXPECT_EQ(prompts, size_t(retries + 1)) << applied.out;
        EXPECT_NE(applied.out.find("-> cancel\n[アップデート中止] " + stop), std::string::npos) << applied.out;
    }
    EXPECT_FALSE(fs::exists(dir.Path("install/sub")));
}

// A whole write and an entry into the same pack see each other in list order, in check as in
// apply. R then I: the I entry is judged against the pack that R leaves (here R brings "x"
// already, so I writes nothing). I then R: R writes even though its content is the pack's before
// the run, since the I entry changed it, and R's content is the list's last word.
TEST(CheckTest, AWholeWriteAndAnEntryIntoTheSamePackSeeEachOther) {
    const std::string installed = PackBytes(PackBuilder().Add("x", "old").Add("y", "kept"));
    const std::string bringsX = PackBytes(PackBuilder().Add("x", "new"));
    struct Case {
        const char* what;
        const char* list;
        std::string setPack;  // the set's game.pak
        const char* source;   // x.src
        const char* lines;    // check's lines for the two entries
    };
    const Case cases[] = {
        {"R then I", "R\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", bringsX, "new",
         "line 1: replace: R game.pak\nline 2: identical: I game.pak x\n"},
        {"I then R", "I\tgame.pak\tx.src\tx\r\nR\tgame.pak\r\n", installed, "newer",
         "line 1: repoint: I game.pak x\nline 2: replace: R game.pak\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        PutFile(dir.Path("patch/game.pak"), c.setPack);
        PutFile(dir.Path("patch/x.src"), c.source);
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        PutFile(dir.Path("install/game.pak"), installed);

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(checked.exitCode, 0);
        EXPECT_NE(checked.out.find(c.lines), std::string::npos) << checked.out;
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(applied.exitCode, 0) << applied.out;
        EXPECT_EQ(GetFile(dir.Path("install/game.pak")), c.setPack) << "the set's pack is the last word";
    }
}

// With the checks off, an I entry may go into a pack that an earlier C of the list creates:
// check finds the pack as that C leaves it, as apply does, instead of missing.
TEST(CheckTest, AnEntryIntoAPackThatAnEarlierCCreatesIsForeseenAsApplied) {
    struct Case {
        const char* what;
        std::string created;  // the set's file that C creates
        const char* entry;
        const char* verb;  // of the I entry; empty: check and apply prompt
    };
    const std::string setPack = PackBytes(PackBuilder().Add("a", "old a").Add("b", "b"));
    const Case cases[] = {
        {"an added entry", setPack, "x", "add"},
        {"a repointed entry", setPack, "a", "repoint"},
        {"an entry that the created pack holds already", setPack, "b", "identical"},
        {"a created file that is no pack", "just text, no pack at all", "x", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), std::string("N\r\nC\tnew.pak\r\nI\tnew.pak\tx.src\t") + c.entry + "\r\n");
        PutFile(dir.Path("patch/new.pak"), c.created);
        PutFile(dir.Path("patch/x.src"), std::string(c.entry) == "b" ? "b" : "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        if (*c.verb) {
            EXPECT_EQ(checked.exitCode, 0) << c.what << "\n" << checked.out;
            EXPECT_NE(checked.out.find("line 2: create: C new.pak\nline 3: " + std::string(c.verb) + ": I new.pak " + c.entry + "\n"),
                      std::string::npos) << c.what << "\n" << checked.out;
            EXPECT_EQ(applied.exitCode, 0) << c.what << "\n" << applied.out;
            std::map<std::string, std::string> expected{{"a", "old a"}, {"b", "b"}};
            expected[c.entry] = std::string(c.entry) == "b" ? "b" : "new content";
            EXPECT_EQ(ReadPackFile(dir.Path("install/new.pak")).contents, expected) << c.what;
        } else {
            EXPECT_EQ(checked.exitCode, 1) << c.what;
            EXPECT_NE(checked.out.find("line 3: prompt: "), std::string::npos) << c.what << "\n" << checked.out;
            EXPECT_NE(checked.out.find("errorcode:b\n"), std::string::npos) << c.what << "\n" << checked.out;
            EXPECT_EQ(applied.exitCode, 1) << c.what;
            EXPECT_NE(applied.out.find("errorcode:b\n"), std::string::npos) << c.what << "\n" << applied.out;
        }
    }
}

// A pack that an earlier C or R of the list writes whole, signature and all, but whose index
// passes the end of the file: the apply pass meets it damaged when the I entry loads it, prompts
// and stops. check must foresee that prompt, not an entry added or repointed.
TEST(CheckTest, AnEntryIntoADamagedPackThatAnEarlierEntryWritesIsForeseenAsItsPrompt) {
    struct Case {
        const char* what;
        const char* list;
        const char* entry;  // of the I entry
    };
    const Case cases[] = {
        {"C creates it, an entry added", "N\r\nC\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", "x"},
        {"C creates it, an entry it names", "N\r\nC\tgame.pak\r\nI\tgame.pak\tx.src\ta\r\n", "a"},
        {"R replaces it, an entry added", "N\r\nR\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PackBuilder damaged;
        damaged.Add("a", "a").Add("b", "b");
        Bytes bytes = damaged.Build();
        // Three records where the file holds two: the index lies outside the file.
        PutLE32(bytes, 20, 3 * 20);
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        PutFile(dir.Path("patch/game.pak"), std::string(bytes.begin(), bytes.end()));
        PutFile(dir.Path("patch/x.src"), "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        if (std::string(c.list).find("R\t") != std::string::npos)
            PutFile(dir.Path("install/game.pak"), PackBytes(PackBuilder().Add("a", "old")));
        const std::string prompt = "line 3: prompt: ファイルの更新中にエラーが発生しました\n\nfilename:" +
                                   dir.Path("install") + "/game.pak\nerrorcode:d\n";

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        ASSERT_EQ(applied.exitCode, 1) << applied.out;
        ASSERT_NE(applied.out.find("filename:" + dir.Path("install") + "/game.pak\nerrorcode:d\n"), std::string::npos)
            << applied.out;

        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_NE(checked.out.find(prompt), std::string::npos) << checked.out;
        EXPECT_EQ(checked.out.find(std::string(": I game.pak ") + c.entry + "\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("stop: ファイルの更新が出来ませんでした。更新処理を中止します。\n"), std::string::npos)
            << checked.out;
    }
}

// Two spellings of one path are one file: an I entry into the pack that an earlier C creates
// finds it whichever way the list spells it, as it does when both spell it alike.
TEST(CheckTest, AnEntryIntoACreatedPackFindsItUnderAnySpelling) {
    const char* spellings[] = {"sub\\new.pak", "sub/new.pak", ".\\sub\\new.pak", "sub\\\\new.pak"};
    const std::string setPack = PackBytes(PackBuilder().Add("a", "a"));
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), std::string("N\r\nC\tsub\\new.pak\r\nI\t") + spelling + "\tx.src\tx\r\n");
        PutFile(dir.Path("patch/sub/new.pak"), setPack);
        PutFile(dir.Path("patch/x.src"), "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        fs::create_directories(dir.Path("install/sub"));

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        EXPECT_NE(checked.out.find("line 2: create: C sub\\new.pak\nline 3: add: I " + std::string(spelling) + " x\n"),
                  std::string::npos)
            << checked.out;
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(applied.exitCode, 0) << applied.out;
        EXPECT_EQ(applied.out, "[アップデート終了] ファイル更新処理が終了しました\n");
        if (applied.exitCode != 0) continue;
        EXPECT_EQ(ReadPackFile(dir.Path("install/sub/new.pak")).contents,
                  (std::map<std::string, std::string>{{"a", "a"}, {"x", "new content"}}));
    }
}

// A source that another program writes is asked about in pass 1, before pass 2 looks at any
// destination: the run stops on that prompt even where a later destination is missing, and
// check, held to the run, foresees the same prompt and the same stop.
TEST(CheckTest, ASourceInUseIsAskedAboutBeforeAMissingDestination) {
    struct Case {
        const char* what;
        const char* list;
    };
    const Case cases[] = {
        {"the held source first", "C\ta.txt\r\nR\tb.txt\r\n"},
        {"the missing destination first", "R\tb.txt\r\nC\ta.txt\r\n"},
        {"the held source alone", "C\ta.txt\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        PutFile(dir.Path("patch/a.txt"), "new a");
        PutFile(dir.Path("patch/b.txt"), "new b");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        CFileHandle writer;
        ASSERT_TRUE(writer.OpenWrite(dir.Path("patch/a.txt").c_str()));

        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        writer.Close();
        const std::string stop = "ファイルの更新が出来ませんでした。更新処理を中止します。\n";
        ASSERT_EQ(applied.exitCode, 1);
        ASSERT_NE(applied.out.find("filename:a.txt\nerrorcode:20\n"), std::string::npos) << applied.out;
        ASSERT_NE(applied.out.find("[アップデート中止] " + stop), std::string::npos) << applied.out;
        EXPECT_EQ(checked.exitCode, 1);
        EXPECT_NE(checked.out.find("filename:a.txt\nerrorcode:20\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("stop: " + stop), std::string::npos) << checked.out;
        EXPECT_FALSE(fs::exists(dir.Path("install/a.txt")));
    }
}

// With the checks off, R may replace a pack with a file that is no pack; an I entry into it
// then meets the missing signature in the apply pass, however the list spells the pack's path.
// check must foresee that prompt for every spelling, as it does when both entries spell it alike.
TEST(CheckTest, AnEntryIntoAPackReplacedByNoPackIsForeseenUnderAnySpelling) {
    const char* spellings[] = {"game.pak", ".\\game.pak", "./game.pak"};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), std::string("N\r\nR\tgame.pak\r\nI\t") + spelling + "\tx.src\tx\r\n");
        PutFile(dir.Path("patch/game.pak"), "just text, no pack at all");
        PutFile(dir.Path("patch/x.src"), "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        PutFile(dir.Path("install/game.pak"), PackBytes(PackBuilder().Add("a", "a")));

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        ASSERT_EQ(applied.exitCode, 1) << applied.out;
        ASSERT_NE(applied.out.find("errorcode:b\n"), std::string::npos) << applied.out;
        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_NE(checked.out.find("line 3: prompt: "), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("errorcode:b\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("stop: ファイルの更新が出来ませんでした。更新処理を中止します。\n"), std::string::npos)
            << checked.out;
    }
}

// The pack that a C or R of the list writes whole is the set's own file, there to be read
// before the first write: when an I entry into it is bound to fail (no signature, an index
// outside the file), the run stops before it changes anything, not after the C or R.
TEST(CheckTest, AnEntryBoundToFailInAPackTheListWritesStopsBeforeAnyChange) {
    PackBuilder damaged;
    damaged.Add("a", "a");
    Bytes bytes = damaged.Build();
    PutLE32(bytes, 20, 2 * 20);  // two records where the file holds one
    struct Case {
        const char* what;
        const char* list;
        std::string written;  // the set's game.pak
    };
    const Case cases[] = {
        {"C, no pack", "N\r\nC\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", "just text, no pack at all"},
        {"C, index outside", "N\r\nC\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", std::string(bytes.begin(), bytes.end())},
        {"R, no pack", "N\r\nR\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", "just text, no pack at all"},
        {"R, index outside", "N\r\nR\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", std::string(bytes.begin(), bytes.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        PutFile(dir.Path("patch/game.pak"), c.written);
        PutFile(dir.Path("patch/x.src"), "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        if (c.list[3] == 'R') PutFile(dir.Path("install/game.pak"), PackBytes(PackBuilder().Add("a", "old")));
        auto before = Snapshot(dir.Path("install"));

        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(applied.exitCode, 1) << applied.out;
        EXPECT_TRUE(Snapshot(dir.Path("install")) == before) << "the run stopped after writing game.pak\n" << applied.out;
    }
}

// The same pack, damaged or no pack at all, brought by a C or R whose source is an entry of a
// source pack: it is as much a file of the set, read before the first write, as a loose source.
// The run must stop before it writes the C or R, and check must foresee the I entry's prompt.
TEST(CheckTest, AnEntryBoundToFailInAPackBroughtFromASourcePackStopsBeforeAnyChange) {
    PackBuilder damaged;
    damaged.Add("a", "a").Add("b", "b");
    Bytes bytes = damaged.Build();
    // The header's index length (offset 20) holds two records of 20 bytes; make it three.
    ASSERT_GE(bytes.size(), 24u);
    ASSERT_EQ(bytes[20] | bytes[21] << 8 | bytes[22] << 16 | bytes[23] << 24, 2 * 20);
    PutLE32(bytes, 20, 3 * 20);
    struct Case {
        const char* what;
        const char* list;
        std::string brought;  // the source pack's entry game.pak
        const char* error;    // the I entry's error code in the prompt
    };
    const std::string indexOutside(bytes.begin(), bytes.end());
    const Case cases[] = {
        {"R, index outside", "N\r\nP\tsrc.pak\r\nR\tgame.pak\r\nP\r\nI\tgame.pak\tx.src\tx\r\n", indexOutside, "d"},
        {"C, index outside", "N\r\nP\tsrc.pak\r\nC\tgame.pak\r\nP\r\nI\tgame.pak\tx.src\tx\r\n", indexOutside, "d"},
        {"R, no pack", "N\r\nP\tsrc.pak\r\nR\tgame.pak\r\nP\r\nI\tgame.pak\tx.src\tx\r\n", "just text, no pack at all",
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutFile(dir.Path("patch/UpDate.lst"), c.list);
        PutFile(dir.Path("patch/src.pak"), PackBytes(PackBuilder().Add("game.pak", c.brought)));
        PutFile(dir.Path("patch/x.src"), "new content");
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        if (std::string(c.list).find("R\t") != std::string::npos)
            PutFile(dir.Path("install/game.pak"), PackBytes(PackBuilder().Add("a", "old")));
        auto before = Snapshot(dir.Path("install"));
        const std::string prompt = "line 5: prompt: ファイルの更新中にエラーが発生しました\n\nfilename:" +
                                   dir.Path("install") + "/game.pak\nerrorcode:" + c.error + "\n";

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(applied.exitCode, 1) << applied.out;
        EXPECT_NE(applied.out.find("filename:" + dir.Path("install") + "/game.pak\nerrorcode:" + c.error + "\n"),
                  std::string::npos)
            << applied.out;
        EXPECT_TRUE(Snapshot(dir.Path("install")) == before) << "the run stopped after writing game.pak\n" << applied.out;
        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_NE(checked.out.find(prompt), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("stop: ファイルの更新が出来ませんでした。更新処理を中止します。\n"), std::string::npos)
            << checked.out;
    }
}

// A pack that R brings whole from a source pack is what an I entry after it meets, as it is
// when R brings it as a loose file: check names the I entry's write as apply makes it (an entry
// the pack lacks is added, one it holds alike is left), in both ways of bringing the pack.
TEST(CheckTest, AnEntryIntoAPackBroughtFromASourcePackIsJudgedAgainstThatPack) {
    struct Case {
        const char* what;
        std::string brought;  // the pack that R brings
        const char* line;     // check's line for the I entry
    };
    const Case cases[] = {
        {"the pack lacks the entry", PackBytes(PackBuilder().Add("a", "a")), "add: I game.pak x\n"},
        {"the pack holds it alike", PackBytes(PackBuilder().Add("a", "a").Add("x", "new content")),
         "identical: I game.pak x\n"},
        {"the pack holds other bytes", PackBytes(PackBuilder().Add("a", "a").Add("x", "other")), "repoint: I game.pak x\n"},
    };
    const struct {
        const char* how;
        const char* list;
        int line;  // of the I entry
    } ways[] = {
        {"loose", "R\tgame.pak\r\nI\tgame.pak\tx.src\tx\r\n", 2},
        {"from a source pack", "P\tsrc.pak\r\nR\tgame.pak\r\nP\r\nI\tgame.pak\tx.src\tx\r\n", 4},
    };
    for (const Case& c : cases) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.how);
            TempDir dir;
            PutFile(dir.Path("patch/UpDate.lst"), way.list);
            if (way.line == 2) {
                PutFile(dir.Path("patch/game.pak"), c.brought);
            } else {
                PutFile(dir.Path("patch/src.pak"), PackBytes(PackBuilder().Add("game.pak", c.brought)));
            }
            PutFile(dir.Path("patch/x.src"), "new content");
            PutFile(dir.Path("install/Tovalune.exe"), "game");
            PutFile(dir.Path("install/game.pak"), PackBytes(PackBuilder().Add("a", "old")));

            ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
            ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
            ASSERT_EQ(applied.exitCode, 0) << applied.out;
            std::map<std::string, std::string> after = ReadPackFile(dir.Path("install/game.pak")).contents;
            EXPECT_EQ(after["x"], "new content");
            EXPECT_EQ(checked.exitCode, 0) << checked.out;
            EXPECT_NE(checked.out.find("line " + std::to_string(way.line) + ": " + c.line), std::string::npos)
                << checked.out;
        }
    }
}

// apply and check take an install folder as the dialog does, and tell the publisher what the
// dialog's warning does not: the file it looks for. The update set itself, however spelt, is
// no install folder either.
TEST(CheckTest, ApplyAndCheckRefuseAFolderWithoutTheGameNamingIt) {
    TempDir dir;
    PutFile(dir.Path("patch/UpDate.lst"), "C\ta.txt\r\n");
    PutFile(dir.Path("patch/a.txt"), "a");
    fs::create_directories(dir.Path("install"));
    const std::string noGame =
        "インストール情報が見つかりませんでした。インストールしたフォルダを指定してください (the game's program "
        "\"Tovalune.exe\" is not in the folder)";
    ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(applied.exitCode, 1);
    EXPECT_EQ(applied.err, "patchkit: " + noGame + ": " + dir.Path("install") + "\n");
    EXPECT_FALSE(fs::exists(dir.Path("install/a.txt")));
    ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find(noGame), std::string::npos) << checked.out;
    EXPECT_EQ(RunPatchkit({"apply", dir.Path("patch")}).exitCode, 2);

    PutFile(dir.Path("patch/Tovalune.exe"), "the game, unpacked with the set");
    ToolResult itself = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install/../patch")});
    EXPECT_EQ(itself.exitCode, 1);
    EXPECT_EQ(itself.err, "patchkit: the install folder is the update set itself: unpack the update set into another "
                          "folder: " + dir.Path("install/../patch") + "\n");
    EXPECT_EQ(GetFile(dir.Path("patch/UpDate.lst")), "C\ta.txt\r\n");
}

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// check foresees what the run finds before its first write: a pack cut short (reported once,
// however many entries name it) and a destination that another program holds.
TEST(CheckTest, ForeseesDamagedPacksOnceAndDestinationsInUse) {
    TempDir dir;
    PackBuilder game;
    game.Add("a.txt", "old a").Add("b.txt", "old b");
    std::string pack = PackBytes(game);
    PutFile(dir.Path("install/game.pak"), pack.substr(0, pack.size() - 10));
    PutFile(dir.Path("install/Tovalune.exe"), "game");
    PutFile(dir.Path("install/r.txt"), "old r");
    PutFile(dir.Path("patch/a.txt"), "new a");
    PutFile(dir.Path("patch/b.txt"), "new b");
    PutFile(dir.Path("patch/r.txt"), "new r");
    PutFile(dir.Path("patch/UpDate.lst"), "R\tr.txt\r\nI\tgame.pak\ta.txt\r\nI\tgame.pak\tb.txt\r\n");
    ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(Count(checked.out, "damaged pack: its index does not lie whole inside the file: game.pak\n"), 1u)
        << checked.out;
    EXPECT_NE(checked.out.find("stop: 更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。\n"),
              std::string::npos);

    PutFile(dir.Path("install/game.pak"), pack);
    CFileHandle runningGame;
    ASSERT_TRUE(runningGame.OpenRead(dir.Path("install/r.txt").c_str()));
    checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("in use: ファイルの更新中にエラーが発生しました"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("errorcode:20\n"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("stop: ファイルの更新が出来ませんでした。更新処理を中止します。\n"), std::string::npos);
    runningGame.Close();
    checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_EQ(GetFile(dir.Path("install/r.txt")), "old r") << "check writes nothing";
}

// The tool judges a pack's index by the run's own bounds: an indexSize with a remainder is
// read as its whole records, so an index whose remainder alone passes the end of the file is
// sound; one whose records pass it is damaged to verify, check and the run alike.
TEST(CheckTest, AnIndexSizeWithARemainderIsJudgedAsTheRunJudgesIt) {
    struct IndexCase {
        const char* what;
        uint32_t indexSize;  // of a pack whose two records end the file
        int exitCode;
        std::string verified;  // what pack verify says before "sound: " or "not sound: "
        const char* closing;
    };
    const IndexCase cases[] = {
        {"7 bytes of remainder past the end", 2 * 20 + 7, 0,
         "warning: the index size 47 is not a multiple of 20: its last 7 bytes are ignored\nsound: ",
         "closing: ファイル更新処理が終了しました\n"},
        {"a third record past the end", 3 * 20, 1, "problem: the index lies outside the file\nnot sound: ",
         "stop: 更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。\n"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PackBuilder game;
        game.Add("a.txt", "old a").Add("b.txt", "old b");
        Bytes bytes = game.Build();
        ASSERT_EQ(bytes.size(), game.indexOffset + 2 * 20u);
        PutLE32(bytes, 20, c.indexSize);
        std::string pack(bytes.begin(), bytes.end());
        PutFile(dir.Path("install/game.pak"), pack);
        PutFile(dir.Path("install/Tovalune.exe"), "game");
        PutFile(dir.Path("patch/b.txt"), "new b");
        PutFile(dir.Path("patch/c.txt"), "new c");
        PutFile(dir.Path("patch/UpDate.lst"), "I\tgame.pak\tb.txt\r\nI\tgame.pak\tc.txt\r\n");

        ToolResult verified = RunPatchkit({"pack", "verify", dir.Path("install/game.pak")});
        EXPECT_EQ(verified.exitCode, c.exitCode);
        EXPECT_EQ(verified.out, c.verified + dir.Path("install/game.pak") + "\n");

        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out;
        EXPECT_EQ(checked.out.find("dead bytes"), std::string::npos) << checked.out;
        EXPECT_EQ(Count(checked.out, "damaged pack: its index does not lie whole inside the file: game.pak\n"),
                  c.exitCode == 0 ? 0u : 1u)
            << checked.out;
        EXPECT_NE(checked.out.find(c.closing), std::string::npos) << checked.out;

        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        EXPECT_EQ(applied.exitCode, c.exitCode) << applied.out << applied.err;
        if (c.exitCode != 0) {
            EXPECT_TRUE(GetFile(dir.Path("install/game.pak")) == pack) << "a damaged pack is left as it was";
            continue;
        }
        // The run's add writes a whole index of three records after the new name and content.
        ReadPack after = ReadPackFile(dir.Path("install/game.pak"));
        EXPECT_EQ(after.names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        EXPECT_EQ(after.contents["b.txt"], "new b");
        EXPECT_EQ(after.contents["c.txt"], "new c");
        Bytes grown = ToBytes(GetFile(dir.Path("install/game.pak")));
        EXPECT_EQ(GetLE32(grown, 20), 3 * 20u);
    }
}

}  // namespace
