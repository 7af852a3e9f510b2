// patchkit make, then apply: generated install trees made into an update set and applied to a
// copy of the old tree must give the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/pack_builder.h"
#include "tests/support/pe_builder.h"
#include "tests/support/signed_set.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Names in code page 932, as lists and packs hold them, and the same in UTF-8 for the disk.
// "ソ" is 83 5C and "表" 95 5C: their second byte is a backslash.
const std::string kSo932 = "\x83\x5C", kHyo932 = "\x95\x5C", kShinki932 = "\x90\x56\x8B\x4B";
const std::string kSo = "ソ", kHyo = "表", kShinki = "新規";

std::string Pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

class MakeTest : public ::testing::Test {
public:
    std::string Old(const std::string& name) const { return m_dir.Path("old/" + name); }
    std::string New(const std::string& name) const { return m_dir.Path("new/" + name); }
    std::string Out() const { return m_dir.Path("out"); }
    void Both(const std::string& name, const std::string& content) {
        PutFile(Old(name), content);
        PutFile(New(name), content);
    }
    ToolResult Make() {
        PutFile(m_dir.Path("Update.exe"), UpdaterBytes());
        return RunPatchkit({"make", m_dir.Path("old"), m_dir.Path("new"), Out(), "--exe", m_dir.Path("Update.exe")});
    }

    TempDir m_dir;
};

TEST_F(MakeTest, RoundTripGivesTheNewTreeAndASecondRunChangesNothing) {
    PutFile(Old("Tovalune.exe"), "game v1");
    PutFile(New("Tovalune.exe"), "game v2");
    Both("readme.txt", "unchanged");
    Both("data/same.bin", Pattern(4096, 1));
    std::string big = Pattern(5 << 19, 2);  // 2.5 MiB, changed after its first MiB-chunk
    PutFile(Old("data/big.bin"), big);
    big[3 << 19] ^= 0x55;
    PutFile(New("data/big.bin"), big);
    PutFile(Old(kHyo + "/" + kSo + ".txt"), "old so");
    PutFile(New(kHyo + "/" + kSo + ".txt"), "new so");
    PutFile(New(kHyo + "/" + kShinki + ".txt"), "brand new");
    Both("sound/keep.txt", "keep");
    PutFile(New("sound/new.ogg"), Pattern(1000, 3));
    PutFile(Old("data/game.pak"), PackBytes(PackBuilder()
                                                .Add("unchanged.txt", "u")
                                                .Add("changed.txt", "old c", 7)
                                                .Add(kSo932 + "\\" + kHyo932 + ".txt", "old st")));
    PutFile(New("data/game.pak"), PackBytes(PackBuilder()
                                                .Add("changed.txt", "new changed", 7)
                                                .Add("unchanged.txt", "u")
                                                .Add("added\\entry.bin", Pattern(200000, 4))
                                                .Add(kSo932 + "\\" + kHyo932 + ".txt", "new st")));
    Both("data/voice.pak", PackBytes(PackBuilder().Add("a.wav", "aaa")));
    PutFile(New("data/extra.pak"), PackBytes(PackBuilder().Add("x", "only in new")));

    ToolResult made = Make();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(GetFile(m_dir.Path("out/UpDate.lst")),
              "R\tTovalune.exe\r\n"
              "R\tdata\\big.bin\r\n"
              "C\tdata\\extra.pak\r\n"
              "C\tsound\\new.ogg\r\n"
              "R\t" + kHyo932 + "\\" + kSo932 + ".txt\r\n"
              "C\t" + kHyo932 + "\\" + kShinki932 + ".txt\r\n"
              "P\tpatch.pak\r\n"
              "I\tdata\\game.pak\tadded\\entry.bin\tadded\\entry.bin\r\n"
              "I\tdata\\game.pak\tchanged.txt\tchanged.txt\r\n"
              "I\tdata\\game.pak\t" + kSo932 + "\\" + kHyo932 + ".txt\t" + kSo932 + "\\" + kHyo932 + ".txt\r\n"
              "P\r\n");
    // Only what changed travels.
    EXPECT_FALSE(fs::exists(m_dir.Path("out/readme.txt")));
    EXPECT_FALSE(fs::exists(m_dir.Path("out/data/voice.pak")));
    EXPECT_EQ(ReadPackFile(m_dir.Path("out/patch.pak")).contents.size(), 3u);

    fs::copy(m_dir.Path("old"), m_dir.Path("install"), fs::copy_options::recursive);
    ToolResult applied = RunPatchkit({"apply", Out(), m_dir.Path("install")});
    ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.out, "[アップデート終了] ファイル更新処理が終了しました\n");

    auto expected = FilesBelow(m_dir.Path("new"));
    auto result = FilesBelow(m_dir.Path("install"));
    ASSERT_EQ(result.size(), expected.size());
    for (const auto& file : expected) {
        ASSERT_TRUE(result.count(file.first)) << file.first;
        if (file.first.size() > 4 && file.first.substr(file.first.size() - 4) == ".pak") {
            ReadPack want = ReadPackFile(New(file.first)), got = ReadPackFile(m_dir.Path("install/" + file.first));
            EXPECT_EQ(got.contents, want.contents) << file.first;
        } else {
            EXPECT_TRUE(result[file.first] == file.second) << file.first;
        }
    }

    ToolResult again = RunPatchkit({"apply", Out(), m_dir.Path("install")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "[アップデート終了] 全データが最新でしたので更新処理は行いませんでした\n");
    ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_NE(checked.out.find("closing: 全データが最新でしたので更新処理は行いませんでした\n"), std::string::npos);
}

TEST_F(MakeTest, WhatTheListCannotSayIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        void (*setUp)(MakeTest&);
        std::string refusal;
    };
    const Case cases[] = {
        {"blank", [](MakeTest& t) { PutFile(t.New("my file.txt"), "x"); },
         "refused: a file name holds a blank or a tab, which splits a list field: \"my file.txt\"\n"},
        {"tab in a pack entry",
         [](MakeTest& t) {
             PutFile(t.Old("a.pak"), PackBytes(PackBuilder().Add("a", "1")));
             PutFile(t.New("a.pak"), PackBytes(PackBuilder().Add("a", "1").Add("b\tc", "2")));
         },
         "refused: a pack entry's name holds a blank or a tab, which splits a list field: \"b\tc\"\n"},
        {"new folder", [](MakeTest& t) { PutFile(t.New("movies/intro.avi"), "x"); },
         "refused: a new file in a folder that OLD does not have (an update never makes folders): movies\\intro.avi\n"},
        {"no code page 932 form", [](MakeTest& t) { PutFile(t.New("\xF0\x9F\x98\x80.txt"), "x"); },
         "name has no code page 932 form: "},
        {"more than 5000 entries",
         [](MakeTest& t) {
             for (int i = 0; i < 5001; ++i) PutFile(t.New("many/" + std::to_string(i)), "");
             fs::create_directories(t.Old("many"));
         },
         "refused: the list would hold 5001 entries; Update.exe reads at most 5000 (--split writes numbered update "
         "sets, applied in order)\n"},
        {"a line in pieces", [](MakeTest& t) { PutFile(t.New(std::string(253, 'n')), "x"); },
         "refused: the list line would pass 254 bytes and be read in pieces: C\t" + std::string(253, 'n') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir.path());
        fs::create_directories(Old(""));
        fs::create_directories(New(""));
        c.setUp(*this);
        ToolResult made = Make();
        EXPECT_EQ(made.exitCode, 1);
        EXPECT_NE(made.err.find(c.refusal), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists(Out()));
        EXPECT_FALSE(fs::exists(Out() + ".partial"));
    }
}

// More than one list holds: numbered sets, each complete, a pack's entries kept together, each
// guarding what its own entries replace, and applied in order they give NEW.
// make reads the program it ships as Update.exe as that program reads itself, and refuses,
// before OUT exists, a set the program would refuse: a program that is no Update.exe, another
// product's, one that applies an older format, one whose product or key it cannot use. A set
// for a keyed program is made with a reminder to sign it.
TEST_F(MakeTest, ASetThatItsUpdateExeWouldRefuseIsNotWritten) {
    PutFile(Old("Tovalune.exe"), "game v1");
    PutFile(New("Tovalune.exe"), "game v2");
    const std::string other = "OtherCo\\Game";
    const struct {
        const char* what;
        std::string exe;
        std::vector<std::string> options;
        std::string refusal;  // empty: the set is written
        std::string warning;
    } cases[] = {
        {"the game's Update.exe", UpdaterBytes(), {}, "", ""},
        {"one declaring format 2", UpdaterBytes("", "2"), {}, "", ""},
        {"another product's, for the game", UpdaterBytes(other), {}, "--exe applies only update sets of the product \"OtherCo\\Game\", and the set is made for \"Quillfen\\トヴァルーン\" (--product)", ""},
        {"the game's, for another product", UpdaterBytes(), {"--product", other}, "--exe applies only update sets of the product \"Quillfen\\トヴァルーン\", and the set is made for \"OtherCo\\Game\" (--product)", ""},
        {"another product's, for it", UpdaterBytes(other), {"--product", other}, "", ""},
        {"a 32-bit program without resources", PeProgramWithResources({}), {}, "--exe is not an Update.exe: it does not say which update sets it applies (resource 203)", ""},
        {"a 32-bit program with other resources", PeProgramWithResources({{10, 7, "3"}, {16, 1, "version"}}), {}, "--exe is not an Update.exe: it does not say which update sets it applies (resource 203)", ""},
        {"a 64-bit Update.exe", PeProgramWithResources({{10, 203, "3"}}, [] { PeLayout l; l.pe32Plus = true; return l; }()), {}, "--exe is not a 32-bit Windows program", ""},
        {"no program at all", "echo hello\n", {}, "--exe is not a 32-bit Windows program", ""},
        {"one applying format 1 only", UpdaterBytes("", "1"), {}, "--exe applies \"UpDate.sum\" up to format 1, and the set is of format 2", ""},
        {"an empty product", PeProgramWithResources({{10, 203, "3"}, {10, 202, ""}}), {}, "--exe carries a product it cannot use (resource 202): it applies no update set", ""},
        {"a key it cannot use", PeProgramWithResources({{10, 201, "not a key"}, {10, 203, "3"}}), {}, "--exe carries a publisher key that it cannot use (not an uncompressed P-256 key): it refuses every update set", ""},
        {"a key", PeProgramWithResources({{10, 201, kKeyC}, {10, 203, "3"}}), {}, "", "warning: --exe carries a publisher key: it applies the set only once signed with that key (patchkit sign OUT --key KEY.pem)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        PutFile(m_dir.Path("Update.exe"), c.exe);
        std::vector<std::string> args{"make", m_dir.Path("old"), m_dir.Path("new"), Out(), "--exe", m_dir.Path("Update.exe")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolResult made = RunPatchkit(args);
        if (c.refusal.empty()) {
            EXPECT_EQ(made.exitCode, 0) << made.err;
            EXPECT_EQ(made.err, c.warning);
            EXPECT_EQ(GetFile(Out() + "/Update.exe"), c.exe);
        } else {
            EXPECT_EQ(made.exitCode, 1);
            EXPECT_EQ(made.err, "refused: " + c.refusal + ": " + m_dir.Path("Update.exe") + "\npatchkit: nothing written\n");
            EXPECT_FALSE(fs::exists(Out()));
            EXPECT_FALSE(fs::exists(Out() + ".partial"));
        }
    }
}

TEST_F(MakeTest, SplitSetsAppliedInOrderGiveTheNewTree) {
    Both("Tovalune.exe", "game");
    fs::create_directories(Old("many"));
    for (int i = 0; i < 5100; ++i) PutFile(New("many/" + std::to_string(i)), std::to_string(i));
    // Last in name order: replaced by the second set.
    PutFile(Old("many/9999"), "old");
    PutFile(New("many/9999"), "new");
    PutFile(Old("data/game.pak"), PackBytes(PackBuilder().Add("a", "1").Add("b", "2").Add("c", "3")));
    PutFile(New("data/game.pak"), PackBytes(PackBuilder().Add("a", "one").Add("b", "two").Add("c", "3").Add("d", "4")));
    PutFile(m_dir.Path("Update.exe"), UpdaterBytes());
    ToolResult made =
        RunPatchkit({"make", m_dir.Path("old"), m_dir.Path("new"), Out(), "--exe", m_dir.Path("Update.exe"), "--split"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The set's bytes are its files'; the changed ones are its loose files' and the new
    // contents of the pack's entries ("one", "two", "4").
    auto bytes = [](const std::string& set, bool looseOnly) {
        uint64_t sum = 0;
        for (const auto& [name, content] : FilesBelow(set)) {
            bool own = name == "UpDate.lst" || name == "UpDate.sum" || name == "Update.exe" || name == "patch.pak" ||
                       name == "UpDate.req";
            if (!looseOnly || !own) sum += content.size();
        }
        return std::to_string(sum);
    };
    // The first set's 5000 list lines hold the source pack's two P lines, which are no entries.
    EXPECT_EQ(made.out, "4998 entries: 4995 C, 0 R, 3 I; " + bytes(Out() + "-1", false) + " bytes in the set, " +
                            std::to_string(std::stoull(bytes(Out() + "-1", true)) + 7) + " bytes changed; written to " +
                            Out() + "-1\n" + "106 entries: 105 C, 1 R, 0 I; " + bytes(Out() + "-2", false) +
                            " bytes in the set, " + bytes(Out() + "-2", true) + " bytes changed; written to " + Out() + "-2\n");
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_FALSE(fs::exists(Out() + ".partial"));
    std::string first = GetFile(Out() + "-1/UpDate.lst");
    EXPECT_EQ(first.substr(first.find("P\t")), "P\tpatch.pak\r\nI\tdata\\game.pak\ta\ta\r\nI\tdata\\game.pak\tb\tb\r\n"
                                                "I\tdata\\game.pak\td\td\r\nP\r\n");
    for (const char* set : {"-1", "-2"}) EXPECT_EQ(GetFile(Out() + set + "/Update.exe"), UpdaterBytes()) << set;
    auto guards = [](const std::string& sum) { return sum.substr(std::min(sum.find("guard "), sum.size())); };
    auto guard = [](const std::string& before, const std::string& after, const std::string& names) {
        return "guard " + Sha256Hex(before) + " " + std::to_string(before.size()) + " " + Sha256Hex(after) + " " +
               std::to_string(after.size()) + " " + names + "\r\n";
    };
    // A file or an entry that OLD lacks is guarded too: missing before, or NEW's already.
    auto absent = [](const std::string& after, const std::string& names) {
        return "guard - - " + Sha256Hex(after) + " " + std::to_string(after.size()) + " " + names + "\r\n";
    };
    std::string firstGuards = guards(GetFile(Out() + "-1/UpDate.sum"));
    EXPECT_EQ(firstGuards.substr(firstGuards.find("guard 6b86")), guard("1", "one", "data\\game.pak a") +
                                                          guard("2", "two", "data\\game.pak b") +
                                                          absent("4", "data\\game.pak d"));
    EXPECT_EQ(firstGuards.find("guard - - "), firstGuards.find(absent("0", "many\\0")));
    std::string second = guards(GetFile(Out() + "-2/UpDate.sum"));
    EXPECT_NE(second.find(guard("old", "new", "many\\9999")), std::string::npos);
    size_t absentLines = 0;
    for (size_t at = second.find("guard - - "); at != std::string::npos; at = second.find("guard - - ", at + 1)) ++absentLines;
    EXPECT_EQ(absentLines, 105u) << "one for each file the second set creates";

    fs::copy(m_dir.Path("old"), m_dir.Path("install"), fs::copy_options::recursive);
    for (const char* set : {"-1", "-2"}) {
        ToolResult applied = RunPatchkit({"apply", Out() + set, m_dir.Path("install")});
        ASSERT_EQ(applied.exitCode, 0) << set << applied.out << applied.err;
    }
    auto expected = FilesBelow(m_dir.Path("new"));
    auto result = FilesBelow(m_dir.Path("install"));
    expected.erase("data/game.pak");
    result.erase("data/game.pak");
    EXPECT_TRUE(result == expected);
    EXPECT_EQ(ReadPackFile(m_dir.Path("install/data/game.pak")).contents, ReadPackFile(New("data/game.pak")).contents);
}

// OUT.partial renamed away while make runs and a link to another folder put in its place: make
// writes on into the folder it made, never through the link, and refuses to rename the name to
// OUT, naming it. The other folder stays as it was, OUT is never made (not even as the link),
// and what make wrote goes again.
TEST_F(MakeTest, ALinkPutInPlaceOfOutPartialIsNeitherWrittenThroughNorRenamed) {
    PutFile(Old("data/a.txt"), "old a");
    PutFile(New("data/a.txt"), "new a");
    PutFile(New("added.txt"), "added");
    PutFile(Old("game.pak"), PackBytes(PackBuilder().Add("e", "old")));
    PutFile(New("game.pak"), PackBytes(PackBuilder().Add("e", "new")));
    PutFile(m_dir.Path("outside/keep.txt"), "someone else's");
    PutFile(m_dir.Path("Update.exe"), UpdaterBytes());
    const struct {
        const char* what;
        const char* hook;
        bool split;
    } cases[] = {
        {"before the loose files are copied", "BEFORE_COMPARING", false},
        {"before the list, the digests, the source pack and Update.exe", "BEFORE_WRITING", false},
        {"before the loose files move into the numbered set", "BEFORE_WRITING", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolOptions options;
        options.environment[std::string("PATCHKIT_TEST_HOOK_") + c.hook] =
            "cd '" + m_dir.path() + "' && mv out.partial moved && ln -s outside out.partial";
        std::vector<std::string> args{"make", m_dir.Path("old"), m_dir.Path("new"),
                                      Out(),  "--exe",           m_dir.Path("Update.exe")};
        if (c.split) args.push_back("--split");
        ToolResult made = RunPatchkit(args, options);
        EXPECT_EQ(made.exitCode, 1);
        EXPECT_EQ(made.err,
                  "refused: the folder was replaced while make wrote in it; it is left as it is: " +
                      Out() + ".partial\npatchkit: nothing written\n");
        EXPECT_EQ(Snapshot(m_dir.Path("outside")),
                  (std::map<std::string, std::string>{{"keep.txt", "file:someone else's"}}));
        for (const std::string& out : {Out(), Out() + "-1", Out() + "-1.partial"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << out;
        EXPECT_EQ(fs::read_symlink(Out() + ".partial"), "outside");
        EXPECT_TRUE(Snapshot(m_dir.Path("moved")).empty());
        fs::remove(Out() + ".partial");
        fs::remove_all(m_dir.Path("moved"));
    }
}

// A pack written sparse, its fields by hand: the header, the index, the names, then each
// content, which is a hole but for its last byte, so that a pack past a GiB costs no disk.
struct SparseEntry {
    std::string name;
    uint64_t size;
    char last;
};
void PutSparsePack(const std::string& path, const std::vector<SparseEntry>& entries) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto le32 = [](uint64_t value) {
        return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    };
    uint64_t index = 24, at = index + 20 * entries.size();
    std::string head = std::string("QVR001") + std::string(10, '\0') + le32(index) + le32(20 * entries.size());
    std::string records, names;
    std::vector<uint64_t> contentAt;
    for (const SparseEntry& entry : entries) names += entry.name + '\0';
    uint64_t content = at + names.size();
    for (const SparseEntry& entry : entries) {
        records += le32(at) + le32(entry.name.size() + 1) + le32(content) + le32(entry.size) + le32(0);
        at += entry.name.size() + 1;
        contentAt.push_back(content);
        content += entry.size;
    }
    out << head << records << names;
    for (size_t i = 0; i < entries.size(); ++i) {
        out.seekp(std::streamoff(contentAt[i] + entries[i].size - 1));
        out.put(entries[i].last);
    }
    ASSERT_TRUE(out.good()) << path;
}

// Whether two files hold the same bytes, read a MiB at a time.
bool SameFileBytes(const std::string& a, const std::string& b) {
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (one && two) {
        one.read(x.data(), std::streamsize(x.size()));
        two.read(y.data(), std::streamsize(y.size()));
        if (one.gcount() != two.gcount() || !std::equal(x.begin(), x.begin() + one.gcount(), y.begin())) return false;
    }
    return one.eof() && two.eof();
}

// OLD's pack near the 2 GiB that a pack's offsets can reach, its entry grown in NEW: the run
// appends the new content, which would pass the limit, and compaction makes no room (nothing in
// OLD's pack is dead). NEW's pack itself is below the limit, so it ships whole as an R entry,
// which the run applies; a NEW pack past the limit cannot, and the set is refused by name.
TEST_F(MakeTest, APackThatAnUpdateCouldNotGrowShipsWholeOrIsRefused) {
    const uint64_t oldSize = 1000000000, newSize = 1150000000;  // OLD + NEW passes 2^31
    PutSparsePack(Old("data/game.pak"), {{"movie.bin", oldSize, 'o'}, {"small.txt", 5, 's'}});
    PutSparsePack(New("data/game.pak"), {{"movie.bin", newSize, 'n'}, {"small.txt", 5, 's'}});
    PutFile(Old("Tovalune.exe"), "game");
    PutFile(New("Tovalune.exe"), "game");
    ToolResult made = Make();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const uint64_t oldLength = fs::file_size(Old("data/game.pak"));
    EXPECT_EQ(made.err, "warning: OLD's pack would grow to " + std::to_string(oldLength + newSize) +
                            " bytes as an update writes it, past the 2 GiB it can write: NEW's pack ships whole (an R "
                            "entry): data\\game.pak\n");
    EXPECT_EQ(GetFile(Out() + "/UpDate.lst"), "R\tdata\\game.pak\r\n");
    EXPECT_TRUE(SameFileBytes(Out() + "/data/game.pak", New("data/game.pak")));

    PutFile(m_dir.Path("install/Tovalune.exe"), "game");
    PutSparsePack(m_dir.Path("install/data/game.pak"), {{"movie.bin", oldSize, 'o'}, {"small.txt", 5, 's'}});
    ToolResult applied = RunPatchkit({"apply", Out(), m_dir.Path("install")});
    EXPECT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.out, "[アップデート終了] ファイル更新処理が終了しました\n");
    EXPECT_TRUE(SameFileBytes(m_dir.Path("install/data/game.pak"), New("data/game.pak")));
    fs::remove_all(Out());
    fs::remove_all(m_dir.Path("install"));

    // NEW's pack past the limit too: nothing that the run can apply brings it.
    const uint64_t pastSize = uint64_t(1) << 31;
    // Its last content starts below the limit, as the format asks, and ends past it.
    PutSparsePack(New("data/game.pak"), {{"small.txt", 5, 's'}, {"movie.bin", pastSize, 'n'}});
    ToolResult refused = Make();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "refused: OLD's pack would grow to " + std::to_string(oldLength + pastSize) +
                               " bytes as an update writes it, past the 2 GiB it can write, and NEW's pack (" +
                               std::to_string(fs::file_size(New("data/game.pak"))) +
                               " bytes) is too large to ship whole: data\\game.pak\npatchkit: nothing written\n");
    EXPECT_FALSE(fs::exists(Out()));
}

// An update only appends to a player's pack: a large entry made small leaves most of it dead.
TEST_F(MakeTest, WarnsWhenOldsPackWouldHoldMoreDeadThanLiveBytes) {
    std::string older = PackBytes(PackBuilder().Add("a", std::string(1000, 'o')));
    PutFile(Old("p.pak"), older);
    PutFile(New("p.pak"), PackBytes(PackBuilder().Add("a", std::string(10, 'n'))));
    ToolResult made = Make();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // After the repoint: the old file and the 10 new bytes, of which the 1000 old ones are dead.
    size_t length = older.size() + 10;
    EXPECT_EQ(made.err, "warning: OLD's pack would hold more dead bytes (1000) than live ones (" +
                            std::to_string(length - 1000) + "); pack compact makes it small again: p.pak\n");

    // check says the same of the player's pack.
    PutFile(Old("Tovalune.exe"), "game");
    fs::copy(m_dir.Path("old"), m_dir.Path("install"), fs::copy_options::recursive);
    ToolResult checked = RunPatchkit({"check", Out(), m_dir.Path("install")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_NE(checked.out.find("warning: the pack would hold more dead bytes (1000) than live ones (" +
                               std::to_string(length - 1000) + "); pack compact makes it small again: p.pak (in " +
                               m_dir.Path("install") + ")\n"),
              std::string::npos)
        << checked.out;
}

TEST_F(MakeTest, WhatAnUpdateCannotExpressIsWarnedAbout) {
    PutFile(Old("gone.txt"), "x");
    PutFile(Old("Tovalune.exe"), "1");
    PutFile(New("Tovalune.exe"), "2");
    std::string longName = "data\\" + std::string(220, 'l');
    PutFile(Old("data/" + std::string(220, 'l')), "a");
    PutFile(New("data/" + std::string(220, 'l')), "b");
    Both("data/" + std::string(230, 'u'), "unchanged: not in the list, no warning");
    PackBuilder older;
    older.Add("kept", "k", 1).Add("dropped", "d");
    PackBuilder newer;
    newer.unnamed = Bytes(10, 0xEE);
    newer.Add("kept", "k", 2);
    PutFile(Old("p.pak"), PackBytes(older));
    PutFile(New("p.pak"), PackBytes(newer));
    // The updater's own files, whatever their case, are no files of the game.
    PutFile(Old("Setup.log"), "the player's record");
    PutFile(New("Setup.log"), "the publisher's record");
    PutFile(New("update.LST"), "x");
    PutFile(New("UPDATE.EXE"), "x");
    PutFile(New("data/Setup.log"), "a file of the game");
    PutFile(Old("data/Setup.log"), "an older file of the game");

    ToolResult made = Make();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err,
              "warning: left out, the updater's own file is not the game's: Setup.log\n"
              "warning: left out, the updater's own file is not the game's: UPDATE.EXE\n"
              "warning: left out, the updater's own file is not the game's: update.LST\n"
              "warning: header bytes 6 to 15 differ; an update keeps the old ones: p.pak\n"
              "warning: the record's reserved field differs; an update keeps the old one: p.pak > kept\n"
              "warning: an entry that NEW no longer has stays (the list cannot delete): p.pak > dropped\n"
              "warning: a file that NEW no longer has stays (the list cannot delete): gone.txt\n"
              "warning: the path passes 255 bytes below the default install folder: " + longName + "\n");
    EXPECT_EQ(GetFile(m_dir.Path("out/UpDate.lst")),
              "R\tTovalune.exe\r\nR\tdata\\Setup.log\r\nR\t" + longName + "\r\n");
    EXPECT_EQ(GetFile(m_dir.Path("out/Update.exe")), UpdaterBytes());
}

// --list tells every changed path, with its kind and size, before the summary.
TEST_F(MakeTest, ListTellsEveryChangedPathWithItsKindAndSize) {
    PutFile(Old("a.txt"), "1");
    PutFile(New("a.txt"), "22");
    PutFile(New(kHyo + "/c.txt"), "333");
    fs::create_directories(Old(kHyo));
    Both("same.txt", "same");
    PutFile(Old("game.pak"), PackBytes(PackBuilder().Add("k", "old").Add("same", "s")));
    PutFile(New("game.pak"), PackBytes(PackBuilder().Add("k", "newer").Add("same", "s")));
    ToolResult made = RunPatchkit({"make", m_dir.Path("old"), m_dir.Path("new"), Out(), "--list"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    uint64_t set = 0;
    for (const auto& entry : FilesBelow(Out())) set += entry.second.size();
    EXPECT_EQ(made.out, "R\t2\ta.txt\nC\t3\t" + kHyo + "\\c.txt\nI\t5\tgame.pak\tk\n"
                        "3 entries: 1 C, 1 R, 1 I; " + std::to_string(set) + " bytes in the set, 10 bytes changed; written to " +
                            Out() + "\n");
}

// Without a terminal, progress comes as lines on standard error, counted in bytes: the listing
// of both trees, the comparison of NEW's files and the writing of patch.pak, each ending at its
// whole size; standard output keeps only the summary.
TEST_F(MakeTest, ProgressLinesCountBytesOnStandardError) {
    PutFile(Old("a.txt"), "1");
    PutFile(New("a.txt"), "22");
    PutFile(New("b.txt"), "333");
    std::string oldPack = PackBytes(PackBuilder().Add("k", "old"));
    std::string newPack = PackBytes(PackBuilder().Add("k", "newer").Add("n", "seven b"));
    PutFile(Old("game.pak"), oldPack);
    PutFile(New("game.pak"), newPack);
    ToolOptions options;
    options.environment["PATCHKIT_PROGRESS_SECONDS"] = "0";
    ToolResult made = RunPatchkit({"make", m_dir.Path("old"), m_dir.Path("new"), Out()}, options);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out.find("bytes ("), std::string::npos) << made.out;
    // Every line of one work counts up; the last one is the whole.
    std::map<std::string, std::vector<uint64_t>> counts;
    std::istringstream lines(made.err);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        if (line.compare(0, 9, "warning: ") == 0 || colon == std::string::npos) continue;
        counts[line.substr(0, colon)].push_back(std::stoull(line.substr(colon + 2)));
    }
    uint64_t oldBytes = 1 + oldPack.size(), newBytes = 2 + 3 + newPack.size();
    const std::map<std::string, uint64_t> wholes = {
        {"listing OLD and NEW", oldBytes + newBytes}, {"comparing", newBytes}, {"writing patch.pak", 5 + 7}};
    for (const auto& [label, whole] : wholes) {
        SCOPED_TRACE(label);
        ASSERT_FALSE(counts[label].empty()) << made.err;
        EXPECT_TRUE(std::is_sorted(counts[label].begin(), counts[label].end())) << made.err;
        EXPECT_EQ(counts[label].back(), whole) << made.err;
    }
    EXPECT_NE(made.err.find("comparing: " + std::to_string(newBytes) + " of " + std::to_string(newBytes) + " bytes (100%)\n"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(counts.size(), wholes.size()) << made.err;

    // Without the setting the lines come every few seconds: a run this small shows none.
    options.environment["PATCHKIT_PROGRESS_SECONDS"] = "";
    ToolResult quiet = RunPatchkit({"make", m_dir.Path("old"), m_dir.Path("new"), m_dir.Path("out2")}, options);
    EXPECT_EQ(quiet.err, "warning: no --exe: the update set has no Update.exe; put one beside \"UpDate.lst\" before shipping\n");

    // One large file moves the count while it is read, a chunk of 1 MiB at a time: compared
    // chunk by chunk, then written from where it differs.
    TempDir large;
    std::string big = Pattern(5 << 19, 5);  // 2.5 MiB, changed in its last half MiB
    PutFile(large.Path("old/big.bin"), big);
    big[(5 << 19) - 1] ^= 1;
    PutFile(large.Path("new/big.bin"), big);
    options.environment["PATCHKIT_PROGRESS_SECONDS"] = "0";
    ToolResult bigMade = RunPatchkit({"make", large.Path("old"), large.Path("new"), large.Path("out")}, options);
    ASSERT_EQ(bigMade.exitCode, 0) << bigMade.err;
    const std::string whole = std::to_string(5 << 19);
    EXPECT_NE(bigMade.err.find("comparing: 1048576 of " + whole + " bytes (40%)\n"
                               "comparing: 2097152 of " + whole + " bytes (80%)\n"
                               "comparing: " + whole + " of " + whole + " bytes (100%)\n"),
              std::string::npos)
        << bigMade.err;

    // apply counts what the run's bar counts: its positions over the passes, 0 to 4000.
    PutFile(large.Path("install/Tovalune.exe"), "game");
    fs::copy(large.Path("old/big.bin"), large.Path("install/big.bin"));
    ToolResult applied = RunPatchkit({"apply", large.Path("out"), large.Path("install")}, options);
    ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    std::vector<uint64_t> positions;
    std::istringstream applyLines(applied.err);
    for (std::string line; std::getline(applyLines, line);) {
        ASSERT_EQ(line.compare(0, 7, "apply: "), 0) << line;
        size_t of = line.find(" of 4000 bar positions (");
        ASSERT_NE(of, std::string::npos) << line;
        positions.push_back(std::stoull(line.substr(7, of - 7)));
    }
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << applied.err;
    EXPECT_EQ(positions.back(), 4000u) << applied.err;
}

// The folders the tool is given are the system's own: a folder above the trees whose name has
// no code page 932 form ("é", an emoji, "〜" that comes back as "～") is used and named as it
// is by every command; only names inside the trees need that form.
TEST_F(MakeTest, FoldersAboveTheTreesNeedNoCodePage932Form) {
    const std::string above = m_dir.Path("café 😀〜");
    PutFile(above + "/old/a.txt", "old a");
    PutFile(above + "/new/a.txt", "new a!");
    PutFile(above + "/old/Tovalune.exe", "game");
    PutFile(above + "/new/Tovalune.exe", "game");
    fs::copy(above + "/old", above + "/install", fs::copy_options::recursive);
    const std::string set = above + "/set";
    struct Step {
        std::vector<std::string> args;
        std::string lastLine;  // of standard output; make's is its summary, sized after the run
    };
    const Step steps[] = {
        {{"make", above + "/old", above + "/new", set}, ""},
        {{"check", set, above + "/install"}, "closing: ファイル更新処理が終了しました"},
        {{"apply", set, above + "/install"}, "[アップデート終了] ファイル更新処理が終了しました"},
        {{"pack", "create", above + "/new", above + "/new.pak"}, "2 entries written to " + above + "/new.pak"},
        {{"pack", "extract", above + "/new.pak", above + "/x"}, "2 entries written to " + above + "/x"},
        {{"pack", "list", above + "/new.pak"}, "2 records, 0 dead bytes"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        ToolResult result = RunPatchkit(step.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::string expected = step.lastLine;
        if (step.args[0] == "make") {
            uint64_t bytes = 0;
            for (const auto& entry : FilesBelow(set)) bytes += entry.second.size();
            expected = "1 entries: 0 C, 1 R, 0 I; " + std::to_string(bytes) + " bytes in the set, 6 bytes changed; written to " + set;
        }
        EXPECT_EQ(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1), expected + "\n") << result.out;
    }
    EXPECT_EQ(GetFile(above + "/install/a.txt"), "new a!");
    EXPECT_EQ(GetFile(above + "/x/a.txt"), "new a!");
}

}  // namespace
