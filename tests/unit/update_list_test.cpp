#include "engine/update_list.h"

#include <gtest/gtest.h>

#include "tests/support/run_fixture.h"

namespace {

// Entries as "letter|name|source|entry", one per entry of the list.
std::vector<std::string> Entries(const UpdateList& list) {
    std::vector<std::string> entries;
    for (const ListEntry& entry : list.entries)
        entries.push_back(std::string(1, entry.letter) + "|" + entry.name + "|" + entry.source + "|" + entry.entry);
    return entries;
}

template <size_t N>
std::string Raw(const char (&bytes)[N]) {
    return std::string(bytes, N - 1);
}

struct ListCase {
    const char* what;
    std::string list;
    std::vector<std::string> entries;
};

TEST(UpdateList, ScanRules) {
    const std::string longName(300, 'x');
    const ListCase cases[] = {
        {"columns per letter", "C\ta.txt\nR\tb.txt\nI\tg.pak\tsrc.bin\tent.bin\nP\ts.pak\nE\nN\n",
         {"C|a.txt||", "R|b.txt||", "I|g.pak|src.bin|ent.bin", "P|s.pak||", "E|||", "N|||"}},
        {"I with two fields names the entry by the source", "I\tg.pak\tsrc.bin\n", {"I|g.pak|src.bin|src.bin"}},
        {"deltas: D takes R's columns, J takes I's", "D\ta.txt\tz\nJ\tg.pak\tsrc.bin\tent.bin\nJ\tg.pak\ts\nJ\tg.pak\nD\n",
         {"D|a.txt||", "J|g.pak|src.bin|ent.bin", "J|g.pak|s|s"}},
        {"I with one field is dropped", "I\tg.pak\nC\ta\n", {"C|a||"}},
        {"P without field", "P\n", {"P|||"}},
        {"C or R without field is dropped", "C\nR \t \nC\tok\n", {"C|ok||"}},
        {"extra fields are dropped", "C\ta\tb\tc\tz\nE\tx\ty\nI\t1\t2\t3\t4\n", {"C|a||", "E|||", "I|1|2|3"}},
        {"blanks and tabs both separate", "C  a b.txt\nI g.pak\t\t src\n",
         {"C|a||", "I|g.pak|src|src"}},
        {"letter directly followed by a field", "Ca.txt\n", {"C|a.txt||"}},
        {"rejected lines free their slot",
         " C\ta\n\tC\ta\nc\ta\nX\ta\n\n\nC\tkept\n", {"C|kept||"}},
        {"CR LF reads as LF", "C\ta\r\nI\tp\ts\r\n", {"C|a||", "I|p|s|s"}},
        {"a lone CR is white space", "C\ta\rb\n", {"C|a||"}},
        {"0x1A ends the list", "C\ta\n\x1A" "C\tb\n", {"C|a||"}},
        {"a zero byte ends the piece", Raw("C\ta\0b\nC\tc\n"), {"C|a||", "C|c||"}},
        {"a piece starting with a zero byte", Raw("\0C\ta\nC\tc\n"), {"C|c||"}},
        {"last line without line end", "C\ta\nR\tb", {"C|a||", "R|b||"}},
        {"Shift-JIS names are bytes", "C\t\x83\x5C\x83\x74\x83\x67.txt\n", {"C|\x83\x5C\x83\x74\x83\x67.txt||"}},
    };
    for (const ListCase& c : cases) {
        UpdateList list;
        bool loaded = ParseUpdateList(c.list, &list);
        EXPECT_EQ(loaded, !c.entries.empty()) << c.what;
        EXPECT_EQ(Entries(list), c.entries) << c.what;
    }
}

TEST(UpdateList, LongLinesAreReadInPiecesOf255) {
    UpdateList list;
    // 255 bytes make the first piece; the 256th byte is the letter of the next one.
    std::string line = "C\t" + std::string(253, 'a') + "R\tsecond\n";
    ASSERT_TRUE(ParseUpdateList(line, &list));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"C|" + std::string(253, 'a') + "||", "R|second||"}));

    // A line of exactly 255 bytes: its line feed is a piece of its own, which is dropped.
    std::string exact = "C\t" + std::string(253, 'b') + "\nC\tc\n";
    ASSERT_TRUE(ParseUpdateList(exact, &list));
    EXPECT_EQ(list.Count(), 2);

    // With CR LF the same bytes give the same entries.
    std::string exactCrLf = "C\t" + std::string(253, 'b') + "\r\nC\tc\r\n";
    ASSERT_TRUE(ParseUpdateList(exactCrLf, &list));
    EXPECT_EQ(list.Count(), 2);
}

TEST(UpdateList, OnlyRejectedLinesLoadNothing) {
    UpdateList list;
    EXPECT_FALSE(ParseUpdateList("", &list));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(ParseUpdateList("x\n\n c\ta\n", &list));
    EXPECT_EQ(list.Count(), 0);
}

TEST(UpdateList, AListLongerThanTheTablesIsRefusedWhole) {
    UpdateList list;
    std::string bytes;
    for (int i = 0; i < MAX_UPDATE_ENTRIES; ++i) bytes += "E\n";
    ASSERT_TRUE(ParseUpdateList(bytes, &list));
    EXPECT_EQ(list.Count(), MAX_UPDATE_ENTRIES);
    EXPECT_FALSE(ParseUpdateList(bytes + "x\nC\tone-too-many\n", &list));
    EXPECT_EQ(list.Count(), 0);
}

// A name that would leave the install folder or the update set refuses the whole list, like a
// list that is too long. An I entry's third field names a pack entry and may hold anything.
TEST(UpdateList, NamesThatLeaveTheirFolderRefuseTheList) {
    struct Case {
        std::string line;
        bool refused;
    };
    const Case cases[] = {
        {"C\t..\\evil.dll", true},
        {"R\tdata\\..\\..\\x", true},
        {"C\tdata/../x", true},
        {"C\t\\Windows\\x.dll", true},
        {"C\t/etc/x", true},
        {"C\tC:\\Windows\\x.dll", true},
        {"C\tfile.txt:stream", true},
        {"C\tdata\\...\\x", true},
        {"C\tdata\\..", true},
        {"P\t..\\other.pak", true},
        {"I\t..\\game.pak\tsrc\tentry", true},
        {"I\tgame.pak\t..\\src\tentry", true},
        {"I\tgame.pak\tsrc\t..\\any:entry", false},
        {"D\t..\\evil.dll", true},
        {"J\t..\\game.pak\tsrc\tentry", true},
        {"J\tgame.pak\t..\\src\tentry", true},
        {"J\tgame.pak\tsrc\t..\\any:entry", false},
        {"C\tdata\\.\\x", false},
        {"C\tdata\\..x\\x..", false},
        {"C\t\x83\x5C\\x", false},                 // ソ then a real separator
        {"C\tdata\\\x83\x5C.\x83\x5C.", false},  // dots after ソ's second byte 0x5C
        {"C\t\x95\x5C..\\x", false},               // 表.. is a name, not a climb
        {"P", false},
        // 0xFF is no code page 932 text: the run keeps it for a folder's characters without a
        // code page 932 form, and a name must not name another file than its bytes say.
        {"C\t\xFF" "00E9.txt", true},
        {"I\tgame.pak\t\xFF" "00e9\tentry", true},
        {"I\tgame.pak\tsrc\t\xFF" "entry", false},
    };
    for (const Case& c : cases) {
        UpdateList list;
        EXPECT_EQ(ParseUpdateList("E\n" + c.line + "\nC\tok\n", &list), !c.refused) << c.line;
        EXPECT_EQ(list.Count(), c.refused ? 0 : 3) << c.line;
    }
}

// The writer's lines: the letter and its fields, separated by tabs; each reads back as the entry
// it was made of.
TEST(UpdateList, WrittenLinesReadBackAsTheirEntries) {
    struct Case {
        ListEntry entry;
        std::string line;
    };
    auto entry = [](char letter, const char* name, const char* source, const char* inPack) {
        ListEntry made;
        made.letter = letter;
        made.name = name;
        made.source = source;
        made.entry = inPack;
        return made;
    };
    const Case cases[] = {
        {entry('C', "data\\a.txt", "", ""), "C\tdata\\a.txt"},
        {entry('R', "\x83\x5C.txt", "", ""), "R\t\x83\x5C.txt"},
        {entry('P', "src.pak", "", ""), "P\tsrc.pak"},
        {entry('P', "", "", ""), "P"},
        {entry('I', "game.pak", "s.bin", "Data\\e.bin"), "I\tgame.pak\ts.bin\tData\\e.bin"},
    };
    std::string bytes;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(ListLine(c.entry), c.line);
        bytes += ListLine(c.entry) + kListLineEnd;
        expected.push_back(std::string(1, c.entry.letter) + "|" + c.entry.name + "|" + c.entry.source + "|" + c.entry.entry);
    }
    EXPECT_EQ(std::string(kListLineEnd), "\r\n");
    UpdateList list;
    ASSERT_TRUE(ParseUpdateList(bytes, &list));
    EXPECT_EQ(Entries(list), expected);
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i].line, i + 1);
}

class UpdateListFile : public RunFixture {};

TEST_F(UpdateListFile, ReadsUpDateLstFromTheCurrentFolder) {
    UpdateList list;
    EXPECT_FALSE(LoadUpdateList(&list)) << "no list";
    WriteList("C\ta.txt\r\nE\r\n");
    ASSERT_TRUE(LoadUpdateList(&list));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"C|a.txt||", "E|||"}));
}

}  // namespace
