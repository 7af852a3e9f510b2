// patchkit make --delta: which changes ship as deltas (D and J entries), the set's list and
// "UpDate.sum" format 3 byte for byte, the deltas rebuilt by the zstd command line tool (not by
// our code) into NEW's bytes, and the program it refuses to ship them with. Then patchkit apply
// (the update run) on such sets: byte-exact results, a base already new, a wrong base and a
// damaged delta stopping before any change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/pack_builder.h"
#include "tests/support/pe_builder.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Bytes that compress badly on their own, so that only a delta against the old version is small.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

// The first content's edits: bytes inserted, a run deleted, a block moved to the end.
std::string Edited(const std::string& old) {
    std::string edited = old.substr(0, 1000) + "inserted bytes" + old.substr(1000, 20000) + old.substr(30000);
    std::string moved = edited.substr(50000, 8000);
    edited.erase(50000, 8000);
    return edited + moved;
}

// The content that the zstd tool rebuilds from delta against base.
std::string RebuiltByZstd(const TempDir& dir, const std::string& base, const std::string& delta) {
    PutFile(dir.Path("z/base"), base);
    PutFile(dir.Path("z/delta"), delta);
    std::string command = "zstd -q -d -f --long=31 --patch-from=" + dir.Path("z/base") + " " + dir.Path("z/delta") +
                          " -o " + dir.Path("z/rebuilt");
    if (std::system(command.c_str()) != 0) return "(zstd failed)";
    return GetFile(dir.Path("z/rebuilt"));
}

std::string Declaring(const std::string& format) {
    return PeProgramWithResources({{10, 203, format}});
}

class MakeDeltaTest : public ::testing::Test {
public:
    std::string Old(const std::string& name) const { return m_dir.Path("old/" + name); }
    std::string New(const std::string& name) const { return m_dir.Path("new/" + name); }
    std::string Out() const { return m_dir.Path("out"); }
    ToolResult Make(const std::string& exe, std::vector<std::string> more = {},
                    const ToolOptions& options = {}) {
        PutFile(m_dir.Path("Update.exe"), exe);
        std::vector<std::string> args{"make", m_dir.Path("old"), m_dir.Path("new"), Out(), "--exe", m_dir.Path("Update.exe")};
        args.insert(args.end(), more.begin(), more.end());
        return RunPatchkit(args, options);
    }

    TempDir m_dir;
};

TEST_F(MakeDeltaTest, ChangedFilesAndEntriesShipAsDeltasWhereTheyAreClearlySmaller) {
    const std::string oldExe = Noise(100000, 1), newExe = Edited(oldExe);
    const std::string oldEntry = Noise(60000, 2), newEntry = Edited(oldEntry);
    PutFile(Old("game.exe"), oldExe);
    PutFile(New("game.exe"), newExe);
    // A small file whose delta would be no smaller, and a new file: both ship whole.
    PutFile(Old("tiny.txt"), "old");
    PutFile(New("tiny.txt"), "new!");
    PutFile(New("added.txt"), "added");
    PutFile(Old("data/game.pak"), PackBytes(PackBuilder().Add("big.bin", oldEntry).Add("small.txt", "s1")));
    PutFile(New("data/game.pak"),
            PackBytes(PackBuilder().Add("big.bin", newEntry).Add("small.txt", "s2").Add("new.bin", "n")));

    ToolResult made = Make(Declaring("3"), {"--delta"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(GetFile(m_dir.Path("out/UpDate.lst")),
              "C\tadded.txt\r\n"
              "D\tgame.exe\r\n"
              "R\ttiny.txt\r\n"
              "P\tpatch.pak\r\n"
              "J\tdata\\game.pak\tbig.bin\tbig.bin\r\n"
              "I\tdata\\game.pak\tnew.bin\tnew.bin\r\n"
              "I\tdata\\game.pak\tsmall.txt\tsmall.txt\r\n"
              "P\r\n");
    const std::string looseDelta = GetFile(m_dir.Path("out/game.exe"));
    EXPECT_LT(looseDelta.size(), newExe.size() / 4);
    EXPECT_EQ(RebuiltByZstd(m_dir, oldExe, looseDelta), newExe);
    EXPECT_EQ(GetFile(m_dir.Path("out/tiny.txt")), "new!");
    ReadPack source = ReadPackFile(m_dir.Path("out/patch.pak"));
    ASSERT_EQ(source.contents.count("big.bin"), 1u);
    const std::string entryDelta = source.contents["big.bin"];
    EXPECT_LT(entryDelta.size(), newEntry.size() / 4);
    EXPECT_EQ(RebuiltByZstd(m_dir, oldEntry, entryDelta), newEntry);
    EXPECT_EQ(source.contents["small.txt"], "s2");

    // Format 3: file lines as for format 2 (the delta's own bytes), and for each delta a guard
    // line of its base and the content it makes.
    auto line = [](const std::string& bytes, const std::string& name) {
        return Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " " + name + "\r\n";
    };
    auto guard = [](const std::string& before, const std::string& after, const std::string& where) {
        return "guard " + Sha256Hex(before) + " " + std::to_string(before.size()) + " " + Sha256Hex(after) + " " +
               std::to_string(after.size()) + " " + where + "\r\n";
    };
    std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    EXPECT_EQ(sum.substr(0, 22), "UpDate.sum 3 SHA-256\r\n");
    EXPECT_NE(sum.find(line(looseDelta, "game.exe")), std::string::npos) << sum;
    EXPECT_NE(sum.find(guard(oldExe, newExe, "game.exe")), std::string::npos) << sum;
    EXPECT_NE(sum.find(guard(oldEntry, newEntry, "data\\game.pak big.bin")), std::string::npos) << sum;
    EXPECT_NE(sum.find(line(GetFile(m_dir.Path("out/patch.pak")), "patch.pak")), std::string::npos) << sum;

    // The entries of the list above by their letters, the P lines apart; the saving is told.
    uint64_t deltaBytes = looseDelta.size() + entryDelta.size(), content = newExe.size() + newEntry.size();
    EXPECT_NE(made.out.find("6 entries: 1 C, 1 R, 1 D, 2 I, 1 J; "), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("2 deltas of " + std::to_string(deltaBytes) + " bytes for " + std::to_string(content) + ", " +
                            std::to_string(content - deltaBytes) + " bytes saved; written to "),
              std::string::npos)
        << made.out;
}

// With --no-guard the deltas still carry their records; the other entries carry none.
TEST_F(MakeDeltaTest, NoGuardKeepsTheGuardLinesOfDeltasOnly) {
    const std::string oldExe = Noise(100000, 3);
    PutFile(Old("game.exe"), oldExe);
    PutFile(New("game.exe"), Edited(oldExe));
    PutFile(Old("tiny.txt"), "old");
    PutFile(New("tiny.txt"), "new!");
    ToolResult made = Make(Declaring("3"), {"--delta", "--no-guard"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    EXPECT_NE(sum.find("guard " + Sha256Hex(oldExe)), std::string::npos) << sum;
    size_t guards = 0;
    for (size_t at = sum.find("\r\nguard "); at != std::string::npos; at = sum.find("\r\nguard ", at + 1)) ++guards;
    EXPECT_EQ(guards, 1u) << sum;
}

// Without a delta to ship, --delta changes nothing: the set is the one made without it.
TEST_F(MakeDeltaTest, ASetWithoutDeltasIsTheSetMadeWithoutTheOption) {
    PutFile(Old("tiny.txt"), "old");
    PutFile(New("tiny.txt"), "new!");
    PutFile(New("added.bin"), Noise(5000, 4));
    ToolResult plain = Make(UpdaterBytes("", "2"));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    auto withoutOption = FilesBelow(Out());
    fs::remove_all(Out());
    ToolResult delta = Make(Declaring("3"), {"--delta"});
    ASSERT_EQ(delta.exitCode, 0) << delta.err;
    auto withOption = FilesBelow(Out());
    withOption.erase("Update.exe");
    withoutOption.erase("Update.exe");
    EXPECT_TRUE(withOption == withoutOption);
    EXPECT_EQ(GetFile(m_dir.Path("out/UpDate.sum")).substr(0, 22), "UpDate.sum 2 SHA-256\r\n");
}

// A program that does not declare format 3 would skip the D and J lines: make refuses it.
TEST_F(MakeDeltaTest, AnUpdateExeThatDoesNotDeclareDeltasIsRefused) {
    const std::string oldExe = Noise(100000, 5);
    PutFile(Old("game.exe"), oldExe);
    PutFile(New("game.exe"), Edited(oldExe));
    const std::string undeclared = "--exe does not declare that it applies deltas";
    const struct {
        const char* what;
        std::string exe;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"no resource", PeProgramWithResources({}), "--exe is not an Update.exe"},
        {"format 2", Declaring("2"), undeclared},
        {"no number", Declaring("3x"), undeclared},
        {"empty", Declaring(""), undeclared},
        {"format 3", Declaring("3"), ""},
        {"a later format", Declaring("4"), ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(Out());
        ToolResult made = Make(c.exe, {"--delta"});
        EXPECT_EQ(made.exitCode == 0, c.refusal.empty()) << c.what << made.err;
        EXPECT_EQ(fs::exists(Out()), c.refusal.empty()) << c.what;
        if (!c.refusal.empty()) {
            EXPECT_NE(made.err.find("refused: " + c.refusal), std::string::npos) << c.what << made.err;
        }
    }
}

// A file of OLD or NEW rewritten in place while make reads it (same size, so every read still
// finds the listed file): a delta is rebuilt against OLD before it ships and must make what
// "UpDate.sum" records, and a whole pack entry must be the bytes its guard line records. The
// changed file is named, and no set is left behind.
TEST_F(MakeDeltaTest, AFileChangedWhileMakeReadsItIsRefusedByName) {
    const std::string oldExe = Noise(100000, 21), newExe = Edited(oldExe);
    const std::string oldEntry = Noise(60000, 22), newEntry = Edited(oldEntry);
    // Another edit of the same size: still clearly smaller as a delta, so one would ship.
    auto other = [](std::string bytes) { return bytes.replace(5000, 11, "other bytes"); };
    // An entry that stays keeps the pack's dead bytes below its live ones: no warning.
    const std::string kept = Noise(200000, 23);
    auto pack = [&kept](const std::string& big, const std::string& small) {
        return PackBytes(
            PackBuilder().Add("big.bin", big).Add("small.txt", small).Add("kept.bin", kept));
    };
    const struct {
        const char* what;
        const char* hook;  // where make runs the change
        const char* file;  // the file rewritten
        std::string content;
        std::string named;  // as the refusal names it
    } cases[] = {
        {"NEW's file after its copy", "BEFORE_DELTA", "new/game.exe", other(newExe),
         "game.exe (in " + m_dir.Path("new") + ")"},
        {"OLD's file after its hash", "BEFORE_DELTA", "old/game.exe", other(oldExe),
         "game.exe (in " + m_dir.Path("old") + ")"},
        {"NEW's pack entry after its hash", "BEFORE_DELTA", "new/data/game.pak",
         pack(other(newEntry), "s2"), "data\\game.pak > big.bin (in " + m_dir.Path("new") + ")"},
        {"OLD's pack entry after its hash", "BEFORE_DELTA", "old/data/game.pak",
         pack(other(oldEntry), "s1"), "data\\game.pak > big.bin (in " + m_dir.Path("old") + ")"},
        {"NEW's whole pack entry after its hash", "BEFORE_WRITING", "new/data/game.pak",
         pack(newEntry, "s3"), "data\\game.pak > small.txt (in " + m_dir.Path("new") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        PutFile(Old("game.exe"), oldExe);
        PutFile(New("game.exe"), newExe);
        PutFile(Old("data/game.pak"), pack(oldEntry, "s1"));
        PutFile(New("data/game.pak"), pack(newEntry, "s2"));
        PutFile(m_dir.Path("changed"), c.content);
        ToolOptions options;
        // Written over in place, never cut: a file cut while make maps it would fault.
        options.environment[std::string("PATCHKIT_TEST_HOOK_") + c.hook] =
            "dd status=none conv=notrunc if='" + m_dir.Path("changed") + "' of='" +
            m_dir.Path(c.file) + "'";
        ToolResult made = Make(Declaring("3"), {"--delta"}, options);
        EXPECT_EQ(made.exitCode, 1);
        EXPECT_EQ(made.err,
                  "refused: the file changed while make read it; nothing is shipped from it: " +
                      c.named + "\npatchkit: nothing written\n");
        EXPECT_FALSE(fs::exists(Out()));
        EXPECT_FALSE(fs::exists(Out() + ".partial"));
    }
}

const char kDone[] = "[アップデート終了] ファイル更新処理が終了しました\n";
const char kUpToDate[] = "[アップデート終了] 全データが最新でしたので更新処理は行いませんでした\n";
const char kWrongBase[] =
    "は、この更新ファイルが前提とするバージョンの内容と異なります。"
    "ゲームを修復するか再インストールしてから、もう一度更新してください。更新処理を中止します。\n";

// OLD and NEW with a loose delta, a pack delta and whole contents beside them; the set made.
class ApplyDeltaTest : public MakeDeltaTest {
public:
    // Text deltas: an empty base makes a small delta too.
    const std::string oldExe = Noise(100000, 11), newExe = Edited(oldExe);
    const std::string oldEntry = Noise(60000, 12), newEntry = Edited(oldEntry);
    const std::string newText = std::string(50000, 'a') + "the end";

    void SetUp() override {
        PutFile(Old("Tovalune.exe"), "the game");  // what makes a folder an install
        PutFile(New("Tovalune.exe"), "the game");
        PutFile(Old("game.exe"), oldExe);
        PutFile(New("game.exe"), newExe);
        PutFile(Old("empty.txt"), "");
        PutFile(New("empty.txt"), newText);
        PutFile(Old("tiny.txt"), "old");
        PutFile(New("tiny.txt"), "new!");
        PutFile(Old("data/game.pak"), PackBytes(PackBuilder().Add("big.bin", oldEntry).Add("small.txt", "s1")));
        PutFile(New("data/game.pak"), PackBytes(PackBuilder().Add("big.bin", newEntry).Add("small.txt", "s2")));
        ToolResult made = Make(Declaring("3"), {"--delta"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(GetFile(m_dir.Path("out/UpDate.lst")),
                  "D\tempty.txt\r\nD\tgame.exe\r\nR\ttiny.txt\r\nP\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\n"
                  "I\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n");
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
    }
    std::string Install(const std::string& name) const { return m_dir.Path("install/" + name); }
    ToolResult Apply() { return RunPatchkit({"apply", Out(), m_dir.Path("install")}); }
    void ExpectNewTree() {
        EXPECT_TRUE(GetFile(Install("game.exe")) == newExe);
        EXPECT_TRUE(GetFile(Install("empty.txt")) == newText);
        EXPECT_EQ(GetFile(Install("tiny.txt")), "new!");
        ReadPack pack = ReadPackFile(Install("data/game.pak"));
        EXPECT_TRUE(pack.contents["big.bin"] == newEntry);
        EXPECT_EQ(pack.contents["small.txt"], "s2");
        // The run's own files are gone.
        for (const auto& file : FilesBelow(Install(""))) EXPECT_EQ(file.first.find("~UpDate"), std::string::npos) << file.first;
    }
};

TEST_F(ApplyDeltaTest, DeltasRebuildNewsBytesAndARerunChangesNothing) {
    ToolResult applied = Apply();
    ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.out, kDone);
    ExpectNewTree();
    auto after = Snapshot(Install(""));
    ToolResult again = Apply();
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(again.out, kUpToDate);
    EXPECT_TRUE(Snapshot(Install("")) == after);
}

// A base that holds the new content already is identical: the others are applied around it.
TEST_F(ApplyDeltaTest, ABaseAlreadyNewIsLeftAsItIs) {
    PutFile(Install("game.exe"), newExe);
    PutFile(Install("data/game.pak"), PackBytes(PackBuilder().Add("big.bin", newEntry).Add("small.txt", "s1")));
    ToolResult applied = Apply();
    ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.out, kDone);
    ExpectNewTree();
}

// A base that is neither OLD's nor NEW's content stops the run before any change, naming it.
TEST_F(ApplyDeltaTest, AWrongBaseStopsBeforeAnyChange) {
    const struct {
        const char* what;
        std::string file, content, named;
    } cases[] = {
        {"a loose base with a byte changed", "game.exe", "X" + oldExe.substr(1), "game.exe」"},
        {"an empty base that is not empty", "empty.txt", "x", "empty.txt」"},
        {"a pack entry's base edited", "data/game.pak",
         PackBytes(PackBuilder().Add("big.bin", Edited(oldEntry) + "x").Add("small.txt", "s1")), "game.pak」のデータ「big.bin」"},
    };
    for (const auto& c : cases) {
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
        PutFile(Install(c.file), c.content);
        auto before = Snapshot(Install(""));
        ToolResult applied = Apply();
        EXPECT_EQ(applied.exitCode, 1) << c.what;
        EXPECT_NE(applied.out.find(c.named + kWrongBase), std::string::npos) << c.what << ": " << applied.out;
        EXPECT_TRUE(Snapshot(Install("")) == before) << c.what;
    }
}

// A delta with a byte flipped differs from "UpDate.sum": refused in pass 1, before any change.
TEST_F(ApplyDeltaTest, AFlippedByteInADeltaIsRefusedBeforeAnyChange) {
    for (const char* file : {"game.exe", "patch.pak"}) {
        std::string good = GetFile(m_dir.Path(std::string("out/") + file));
        std::string bad = good;
        bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 1);
        PutFile(m_dir.Path(std::string("out/") + file), bad);
        auto before = Snapshot(Install(""));
        ToolResult applied = Apply();
        EXPECT_EQ(applied.exitCode, 1) << file;
        EXPECT_EQ(applied.out, std::string("[アップデート中止] 更新ファイル「") + file +
                                   "」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。\n");
        EXPECT_TRUE(Snapshot(Install("")) == before) << file;
        PutFile(m_dir.Path(std::string("out/") + file), good);
    }
}

// The files that the rebuilds write beside their destinations are probed before the first
// write: a folder in the way of one is asked about (answered Cancel), and nothing changes.
TEST_F(ApplyDeltaTest, AFolderInTheWayOfARebuiltFileIsAskedAboutBeforeAnyChange) {
    for (const char* blocked : {"game.exe~UpDate.new", "data/game.pak~UpDate.new"}) {
        fs::create_directories(Install(blocked) + "/inside");
        auto before = Snapshot(Install(""));
        ToolResult applied = Apply();
        EXPECT_EQ(applied.exitCode, 1) << blocked;
        EXPECT_NE(applied.out.find("~UpDate.new"), std::string::npos) << blocked << ": " << applied.out;
        EXPECT_TRUE(Snapshot(Install("")) == before) << blocked;
        fs::remove_all(Install(blocked));
    }
}

// A delta's destination is checked in pass 2 as an R or I entry's is.
TEST_F(ApplyDeltaTest, AMissingBaseStopsInPassTwoAndCheckSaysSo) {
    fs::remove(Install("game.exe"));
    auto before = Snapshot(Install(""));
    ToolResult applied = Apply();
    EXPECT_EQ(applied.exitCode, 1);
    EXPECT_EQ(applied.out, "[アップデート中止] 更新先ファイルが見つかりませんでした。更新処理を中止します。\n");
    EXPECT_TRUE(Snapshot(Install("")) == before);
    ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("line 2: destination missing: game.exe\n"), std::string::npos) << checked.out;
}

// check lists each delta with the sizes it takes and makes, and foresees what apply does.
TEST_F(ApplyDeltaTest, CheckListsDeltasAndForeseesAWrongBase) {
    const std::string exeDelta = GetFile(m_dir.Path("out/game.exe"));
    ToolResult checked = RunPatchkit({"check", Out()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_NE(checked.out.find("line 2: delta: D game.exe: delta " + std::to_string(exeDelta.size()) + " bytes → " +
                               std::to_string(newExe.size()) + " bytes\n"),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("line 5: delta: J data\\game.pak big.bin: delta "), std::string::npos) << checked.out;

    ToolResult ready = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_EQ(ready.exitCode, 0) << ready.out;
    EXPECT_NE(ready.out.find("line 2: replace: D game.exe\n"), std::string::npos) << ready.out;
    EXPECT_NE(ready.out.find("line 5: repoint: J data\\game.pak big.bin\n"), std::string::npos) << ready.out;

    PutFile(Install("game.exe"), "X" + oldExe.substr(1));
    ToolResult wrong = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("game.exe」" + std::string(kWrongBase)), std::string::npos) << wrong.out;

    ASSERT_EQ(Apply().exitCode, 1);
    PutFile(Install("game.exe"), newExe);
    ASSERT_EQ(Apply().exitCode, 0);
    ToolResult done = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_NE(done.out.find("line 2: identical: D game.exe\n"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("line 5: identical: J data\\game.pak big.bin\n"), std::string::npos) << done.out;
}

// An I entry after a J entry into the same pack entry puts its source over what the delta
// rebuilt: the run writes it (the pack's entry holds the delta's content by then), so check
// must say so, whatever the entry held before the run.
TEST_F(ApplyDeltaTest, AnEntryPutOverARebuiltEntryIsForeseenAsWritten) {
    for (const char* named : {"big.bin", "BIG.BIN"}) {
        SCOPED_TRACE(named);
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
        const std::string list = GetFile(m_dir.Path("out/UpDate.lst")) + "I\tdata\\game.pak\told.bin\t" + named + "\r\n";
        PutFile(m_dir.Path("out/UpDate.lst"), list);
        PutFile(m_dir.Path("out/old.bin"), oldEntry);
        // The sum's line of the list follows its new bytes; the loose source gets its own line.
        std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
        size_t at = sum.find(" UpDate.lst\r\n");
        ASSERT_NE(at, std::string::npos);
        size_t start = sum.rfind("\r\n", at) + 2;
        sum.replace(start, at - start, Sha256Hex(list) + " " + std::to_string(list.size()));
        sum.insert(start, Sha256Hex(oldEntry) + " " + std::to_string(oldEntry.size()) + " old.bin\r\n");
        PutFile(m_dir.Path("out/UpDate.sum"), sum);

        ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
        ToolResult applied = Apply();
        ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
        ReadPack pack = ReadPackFile(Install("data/game.pak"));
        EXPECT_TRUE(pack.contents["big.bin"] == oldEntry) << "the I entry is the list's last word";
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        EXPECT_NE(checked.out.find("line 5: repoint: J data\\game.pak big.bin\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find(std::string("line 8: repoint: I data\\game.pak ") + named + "\n"), std::string::npos)
            << checked.out;
        // Restore the set for the next case.
        PutFile(m_dir.Path("out/UpDate.lst"), list.substr(0, list.rfind("I\t")));
        fs::remove(m_dir.Path("out/old.bin"));
        sum.erase(sum.find(Sha256Hex(oldEntry)), 64 + 1 + std::to_string(oldEntry.size()).size() + 10);
        std::string first = list.substr(0, list.rfind("I\t"));
        sum.replace(sum.find(Sha256Hex(list)), 64 + 1 + std::to_string(list.size()).size(),
                    Sha256Hex(first) + " " + std::to_string(first.size()));
        PutFile(m_dir.Path("out/UpDate.sum"), sum);
    }
}

// Writes list as the set's "UpDate.lst" and gives "UpDate.sum" the lines of the list and of each
// added loose file, as make would have written them.
void Relist(const std::string& set, const std::string& list, const std::map<std::string, std::string>& added) {
    std::string sum = GetFile(set + "/UpDate.sum");
    size_t at = sum.find(" UpDate.lst\r\n");
    ASSERT_NE(at, std::string::npos);
    size_t start = sum.rfind("\r\n", at) + 2;
    std::string lines = Sha256Hex(list) + " " + std::to_string(list.size());
    sum.replace(start, at - start, lines);
    for (const auto& file : added) {
        PutFile(set + "/" + file.first, file.second);
        sum.insert(start, Sha256Hex(file.second) + " " + std::to_string(file.second.size()) + " " + file.first + "\r\n");
    }
    PutFile(set + "/UpDate.lst", list);
    PutFile(set + "/UpDate.sum", sum);
}

// An entry before a J entry that writes the J entry's destination leaves it a base that is not
// the delta's: the rebuild is bound to fail. That is known before the first write, from the
// list and the set alone, so check must foresee apply's stop.
TEST_F(ApplyDeltaTest, CheckForeseesADeltaWhoseBaseAnEarlierEntryReplaces) {
    const std::string list =
        "D\tempty.txt\r\nD\tgame.exe\r\nR\ttiny.txt\r\nI\tdata\\game.pak\tother.bin\tbig.bin\r\nP\tpatch.pak\r\n"
        "J\tdata\\game.pak\tbig.bin\tbig.bin\r\nI\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n";
    Relist(Out(), list, {{"other.bin", "neither old nor new"}});
    ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
    ToolResult applied = Apply();
    ASSERT_EQ(applied.exitCode, 1) << applied.out;
    const std::string stop = applied.out.substr(applied.out.rfind("] ") + 2);
    EXPECT_EQ(checked.exitCode, 1) << checked.out;
    EXPECT_EQ(checked.out.substr(checked.out.rfind("\n", checked.out.size() - 2) + 1), "stop: " + stop) << checked.out;
}

// A delta whose destination an earlier entry of the list replaces cannot rebuild what it
// makes: the run knows that before its first write and must stop there, not after the entries
// before the delta have written (a rerun would then meet another version of the game).
TEST_F(ApplyDeltaTest, ADeltaWhoseBaseAnEarlierEntryReplacesStopsBeforeAnyChange) {
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"R before D", "D\tempty.txt\r\nR\tgame.exe\r\nD\tgame.exe\r\nR\ttiny.txt\r\nP\tpatch.pak\r\n"
                       "J\tdata\\game.pak\tbig.bin\tbig.bin\r\nI\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n"},
        {"I before J", "D\tempty.txt\r\nD\tgame.exe\r\nR\ttiny.txt\r\nI\tdata\\game.pak\tother.bin\tbig.bin\r\n"
                       "P\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\nI\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n"},
    };
    const std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(m_dir.Path("out/UpDate.sum"), sum);
        Relist(Out(), c.list, {{"other.bin", "neither old nor new"}});
        auto before = Snapshot(Install(""));
        ToolResult applied = Apply();
        EXPECT_EQ(applied.exitCode, 1) << applied.out;
        EXPECT_TRUE(Snapshot(Install("")) == before) << applied.out;
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
    }
}

}  // namespace

namespace {

// A pack that an R entry before the J entry writes whole, as a loose file of the set or from a
// source pack, is what the delta is rebuilt in: its entry must be the delta's base. Where that
// pack holds other content or lacks the entry, the rebuild is bound to fail, which the run can
// tell from the set alone before its first write: it must stop there, not after R has replaced
// the pack.
TEST_F(ApplyDeltaTest, ADeltaIntoAPackThatAnEarlierEntryBringsWithoutItsBaseStopsBeforeAnyChange) {
    const std::string base = PackBytes(PackBuilder().Add("big.bin", oldEntry).Add("small.txt", "s0"));
    const std::string other = PackBytes(PackBuilder().Add("big.bin", "other").Add("small.txt", "s0"));
    const std::string lacking = PackBytes(PackBuilder().Add("small.txt", "s0"));
    const struct {
        const char* what;
        std::string brought;  // the pack that R writes whole
        bool fromSourcePack;  // else a loose file of the set
        bool applies;         // else the run stops before any change
    } cases[] = {
        {"the delta's base", base, false, true},
        {"other content", other, false, false},
        {"no such entry", lacking, false, false},
        {"the delta's base, from a source pack", base, true, true},
        {"other content, from a source pack", other, true, false},
        {"no such entry, from a source pack", lacking, true, false},
    };
    const std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(m_dir.Path("out/UpDate.sum"), sum);
        const std::string list = std::string(c.fromSourcePack ? "P\textra.pak\r\n" : "") +
                                 "R\tdata\\game.pak\r\nP\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\n"
                                 "I\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n";
        fs::remove(Out() + "/data/game.pak");
        if (c.fromSourcePack) {
            Relist(Out(), list, {{"extra.pak", PackBytes(PackBuilder().Add("data\\game.pak", c.brought))}});
        } else {
            Relist(Out(), list, {{"data\\game.pak", c.brought}});
            fs::remove(Out() + "/data\\game.pak");
            PutFile(Out() + "/data/game.pak", c.brought);
        }
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
        auto before = Snapshot(Install(""));

        ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
        ToolResult applied = Apply();
        if (c.applies) {
            EXPECT_EQ(applied.exitCode, 0) << applied.out;
            EXPECT_TRUE(ReadPackFile(Install("data/game.pak")).contents["big.bin"] == newEntry);
            EXPECT_EQ(checked.exitCode, 0) << checked.out;
            continue;
        }
        EXPECT_EQ(applied.exitCode, 1) << applied.out;
        EXPECT_TRUE(Snapshot(Install("")) == before) << "the run stopped after replacing the pack\n" << applied.out;
        EXPECT_NE(applied.out.find("[アップデート中止] 更新ファイル「patch.pak」が壊れています。"), std::string::npos)
            << applied.out;
        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_NE(checked.out.find("stop: 更新ファイル「patch.pak」が壊れています。"), std::string::npos) << checked.out;
    }
}

// R replaces a pack whole with one of the same length and header whose records lie elsewhere
// (the same entries in another order): an entry put into it afterwards, or rebuilt in it from a
// delta, must be found where the new pack's own index says, not where the replaced pack's did.
TEST_F(ApplyDeltaTest, AnEntryIntoAPackReplacedWithTheSameHeaderIsFoundInTheNewPack) {
    const PackBuilder installed = PackBuilder().Add("big.bin", oldEntry).Add("small.txt", "s1");
    const PackBuilder swapped = PackBuilder().Add("small.txt", "s0").Add("big.bin", oldEntry);
    PackBuilder copyA = installed, copyB = swapped;
    Bytes a = copyA.Build(), b = copyB.Build();
    // Same length and the same 24 header bytes (index offset and length included), other places.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_TRUE(std::equal(a.begin(), a.begin() + 24, b.begin()));
    ASSERT_NE(copyA.placed[0].dataOffset, copyB.placed[1].dataOffset);
    const struct {
        const char* what;
        std::string list;
        std::map<std::string, std::string> after;  // the pack's entries when the run is done
    } cases[] = {
        {"R then J", "R\tdata\\game.pak\r\nP\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\nP\r\n",
         {{"big.bin", newEntry}, {"small.txt", "s0"}}},
        {"R then I", "R\tdata\\game.pak\r\nP\tpatch.pak\r\nI\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n",
         {{"big.bin", oldEntry}, {"small.txt", "s2"}}},
    };
    const std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(m_dir.Path("out/UpDate.sum"), sum);
        const std::string brought(b.begin(), b.end());
        Relist(Out(), c.list, {{"data\\game.pak", brought}});
        fs::remove(Out() + "/data\\game.pak");
        PutFile(Out() + "/data/game.pak", brought);
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
        ASSERT_EQ(GetFile(Install("data/game.pak")), std::string(a.begin(), a.end()));

        ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
        ToolResult applied = Apply();
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        EXPECT_EQ(applied.exitCode, 0) << applied.out;
        ReadPack pack = ReadPackFile(Install("data/game.pak"));
        EXPECT_TRUE(pack.contents == c.after) << "small.txt: " << pack.contents["small.txt"].substr(0, 20);
    }
}

}  // namespace

namespace {

// The pack that R brings holds the delta's base under its name, but the record's content runs
// past the end of that pack: the rebuild has no base to read, as when the entry is missing,
// and that is as plain from the set before the first write. Whether R brings the pack as a
// loose file or from a source pack, the run must stop before it replaces the pack.
TEST_F(ApplyDeltaTest, ADeltaWhoseBaseLiesOutsideThePackAnEarlierEntryBringsStopsBeforeAnyChange) {
    PackBuilder builder;
    builder.Add("big.bin", oldEntry).Add("small.txt", "s0");
    Bytes bytes = builder.Build();
    // big.bin's record is the first; its dataSize (record + 12) is made to reach 1000 bytes past
    // the end of the pack.
    const uint32_t sizeAt = builder.indexOffset + 12;
    ASSERT_EQ(GetLE32(bytes, sizeAt), oldEntry.size());
    PutLE32(bytes, sizeAt, uint32_t(bytes.size()) - builder.placed[0].dataOffset + 1000);
    const std::string brought(bytes.begin(), bytes.end());
    const struct {
        const char* how;
        std::string list;
        std::map<std::string, std::string> added;
    } ways[] = {
        {"loose",
         "R\tdata\\game.pak\r\nP\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\n"
         "I\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n",
         {{"data\\game.pak", brought}}},
        {"from a source pack",
         "P\textra.pak\r\nR\tdata\\game.pak\r\nP\tpatch.pak\r\nJ\tdata\\game.pak\tbig.bin\tbig.bin\r\n"
         "I\tdata\\game.pak\tsmall.txt\tsmall.txt\r\nP\r\n",
         {{"extra.pak", PackBytes(PackBuilder().Add("data\\game.pak", brought))}}},
    };
    const std::string sum = GetFile(m_dir.Path("out/UpDate.sum"));
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        PutFile(m_dir.Path("out/UpDate.sum"), sum);
        Relist(Out(), way.list, way.added);
        if (way.added.count("data\\game.pak")) {
            fs::remove(Out() + "/data\\game.pak");
            PutFile(Out() + "/data/game.pak", brought);
        }
        fs::remove_all(Install(""));
        fs::copy(m_dir.Path("old"), Install(""), fs::copy_options::recursive);
        auto before = Snapshot(Install(""));

        ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
        ToolResult applied = Apply();
        EXPECT_EQ(applied.exitCode, 1) << applied.out;
        EXPECT_TRUE(Snapshot(Install("")) == before) << "the run stopped after replacing the pack\n" << applied.out;
        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_NE(checked.out.find("stop: "), std::string::npos) << checked.out;
    }
}

}  // namespace

namespace {

// A D entry that rebuilds a file that is no pack into a pack, and an I entry into that pack
// after it. With the checks on, the file as found is no pack and both stop; with them off, apply
// rebuilds the pack and puts the entry into it, and check must foresee that, not a prompt about
// the file as it was before the delta.
TEST_F(MakeDeltaTest, AnEntryIntoAPackThatADeltaMakesOfAnotherFileIsForeseenAsApplyDoesIt) {
    const std::string plain = Noise(60000, 21);
    PutFile(Old("Tovalune.exe"), "the game");
    PutFile(New("Tovalune.exe"), "the game");
    PutFile(Old("plain.pak"), plain);
    PutFile(New("plain.pak"), PackBytes(PackBuilder().Add("big.bin", plain.substr(0, 30000) + "edit" + plain.substr(30000))));
    ToolResult made = Make(Declaring("3"), {"--delta"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(GetFile(Out() + "/UpDate.lst"), "D\tplain.pak\r\n");
    const std::string sum = GetFile(Out() + "/UpDate.sum");
    const struct {
        const char* what;
        const char* list;
        int exitCode;  // apply's, and check's alike
    } cases[] = {
        {"checks on", "D\tplain.pak\r\nI\tplain.pak\tx.src\tx\r\n", 1},
        {"checks off", "N\r\nD\tplain.pak\r\nI\tplain.pak\tx.src\tx\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(Out() + "/UpDate.sum", sum);
        Relist(Out(), c.list, {{"x.src", "new"}});
        fs::remove_all(m_dir.Path("install"));
        fs::copy(m_dir.Path("old"), m_dir.Path("install"), fs::copy_options::recursive);

        ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
        ToolResult applied = RunPatchkit({"apply", Out(), m_dir.Path("install")});
        EXPECT_EQ(applied.exitCode, c.exitCode) << applied.out;
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out;
        if (c.exitCode != 0) continue;
        EXPECT_EQ(ReadPackFile(m_dir.Path("install/plain.pak")).contents["x"], "new");
        EXPECT_EQ(checked.out.find("prompt:"), std::string::npos) << checked.out;
    }
}

}  // namespace
