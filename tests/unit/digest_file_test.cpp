// "UpDate.sum" format 2 byte for byte, its damaged forms, and the Windows name fold that
// decides which of its names are one file.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/digest_file.h"
#include "engine/list_names.h"
#include "engine/product.h"
#include "tests/support/signed_set.h"

namespace {

// Holds ParseDigestFile and FormatDigestFile to exact text in both directions, then tries the
// edges of what the parser takes. SetDigest and Guard fill the structures that are formatted; the
// expected text is parsed back and its fields compared, for format 2 and then format 3, while
// format 1 starts from a ready text. Two tables follow, one of texts to refuse and one of near
// neighbours to accept. The last test checks by itself the name fold that tells which names are
// one file. This digest goes with size 3 and the next with size 0 throughout.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The copy is as long as the decoded text, so the caller must pass 64 hex digits: they decode to
// the 32 bytes that a digest field holds.
void SetDigest(const std::string& hex, uint8_t* digest) {
    std::string bytes = FromHex(hex);
    std::copy(bytes.begin(), bytes.end(), digest);
}

// The parameters follow the order of the fields in a guard line: old digest and size, new digest
// and size, file, entry. An empty entry means the guard is of the loose file itself, and
// absentBefore keeps its default.
GuardLine Guard(const std::string& oldHex, uint64_t oldSize, const std::string& newHex, uint64_t newSize,
                const std::string& file, const std::string& entry = "") {
    GuardLine guard;
    SetDigest(oldHex, guard.oldSha256);
    guard.oldSize = oldSize;
    SetDigest(newHex, guard.newSha256);
    guard.newSize = newSize;
    guard.file = file;
    guard.entry = entry;
    return guard;
}

TEST(DigestFileFormat2, IsWrittenAndReadByteForByte) {
    // The version is not set here, yet the expected header says 2: a new DigestFile is format 2
    // unless told otherwise.
    DigestFile sum;
    sum.product = kDefaultProduct;
    DigestLine list;
    list.name = "UpDate.lst";
    list.size = 3;
    SetDigest(kAbc, list.sha256);
    sum.files.push_back(list);
    // "\x83\x5C" is "ソ": its second byte is a backslash, and the name's folder part is "data".
    sum.guards.push_back(Guard(kAbc, 3, kEmpty, 0, "data\\\x83\x5C.txt"));
    sum.guards.push_back(Guard(kEmpty, 0, kAbc, 3, "game.pak", "Map\\A.bin"));
    // The product is spelled out in bytes here, where the later tests take kProductLine. A guard
    // of a loose file ends after its name, with no blank left for the missing entry.
    const std::string expected =
        "UpDate.sum 2 SHA-256\r\n"
        "product Quillfen\\\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93\r\n"
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 UpDate.lst\r\n"
        "guard ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 "
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 data\\\x83\x5C.txt\r\n"
        "guard e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 "
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 game.pak Map\\A.bin\r\n";
    EXPECT_EQ(FormatDigestFile(sum), expected);

    DigestFile read;
    ASSERT_TRUE(ParseDigestFile(expected, &read));
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(read.product, kDefaultProduct);
    // Both counts are asserted, not just expected, because the lines below index the vectors.
    ASSERT_EQ(read.files.size(), 1u);
    ASSERT_EQ(read.guards.size(), 2u);
    EXPECT_EQ(read.guards[0].file, "data\\\x83\x5C.txt");
    EXPECT_EQ(read.guards[0].entry, "");
    EXPECT_EQ(read.guards[0].oldSize, 3u);
    // The length 32 is given because a raw digest may hold zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read.guards[0].oldSha256), 32), FromHex(kAbc));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read.guards[0].newSha256), 32), FromHex(kEmpty));
    EXPECT_EQ(read.guards[1].file, "game.pak");
    EXPECT_EQ(read.guards[1].entry, "Map\\A.bin");
    EXPECT_EQ(read.guards[1].newSize, 3u);

    // A destination that OLD lacks: "- -" for its old digest and size, written back so.
    const std::string absent = "UpDate.sum 2 SHA-256\r\n" + kProductLine + "guard - - " + kEmpty + " 0 new.txt\r\n";
    // The same structure is parsed into again. It held one file and two guards, so a count of 1
    // and the exact text below also show that nothing stays from the earlier parse.
    ASSERT_TRUE(ParseDigestFile(absent, &read));
    ASSERT_EQ(read.guards.size(), 1u);
    EXPECT_TRUE(read.guards[0].absentBefore);
    EXPECT_EQ(FormatDigestFile(read), absent);

    // File and guard lines may come in any order after the product.
    const std::string mixed = "UpDate.sum 2 SHA-256\r\n" + kProductLine + "guard " + kAbc + " 3 " + kEmpty +
                              " 0 a.txt\r\n" + kAbc + " 3 UpDate.lst\r\n";
    // Just the counts are checked: FormatDigestFile writes file lines ahead of guard lines, so
    // this text would not come back in its own order.
    ASSERT_TRUE(ParseDigestFile(mixed, &read));
    EXPECT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.guards.size(), 1u);
}

// Format 3, a set with deltas: format 2's lines under its own header, refused by a reader of
// formats 1 and 2 as the programs before deltas are.
TEST(DigestFileFormat3, IsWrittenAndReadByteForByteAndRefusedByAReaderOfFormat2) {
    DigestFile sum;
    // The version picks the number in the header; the guard line below it is laid out as in format
    // 2.
    sum.version = kDeltaDigestFormat;
    sum.product = kDefaultProduct;
    sum.guards.push_back(Guard(kAbc, 3, kEmpty, 0, "game.pak", "a.bin"));
    const std::string expected = "UpDate.sum 3 SHA-256\r\n" + kProductLine + "guard " + kAbc + " 3 " + kEmpty +
                                 " 0 game.pak a.bin\r\n";
    EXPECT_EQ(FormatDigestFile(sum), expected);
    DigestFile read;
    ASSERT_TRUE(ParseDigestFile(expected, &read));
    EXPECT_EQ(read.version, 3);
    ASSERT_EQ(read.guards.size(), 1u);
    EXPECT_EQ(read.guards[0].entry, "a.bin");
    EXPECT_EQ(FormatDigestFile(read), expected);
    // The third argument is the newest format the reader takes. With kDigestFormat it refuses the
    // very text that was read above; without it, 3 is read and 4 is refused.
    EXPECT_FALSE(ParseDigestFile(expected, &read, kDigestFormat));
    EXPECT_FALSE(ParseDigestFile("UpDate.sum 4 SHA-256\r\n" + kProductLine, &read));
    EXPECT_FALSE(ParseDigestFile("UpDate.sum 3 SHA-256\r\n", &read)) << "no product";
}

TEST(DigestFileFormat2, FormatOneStaysReadable) {
    DigestFile read;
    ASSERT_TRUE(ParseDigestFile(kSignedSum, &read));
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.product, "");
    EXPECT_EQ(read.files.size(), 3u);
    EXPECT_TRUE(read.guards.empty());
    // Written back under version 1, the text must gain no product line, though format 2 demands
    // one.
    EXPECT_EQ(FormatDigestFile(read), kSignedSum);
}

TEST(DigestFileFormat2, AnythingOutsideTheFormatIsDamaged) {
    const std::string h = "UpDate.sum 2 SHA-256\r\n", p = kProductLine, d = kAbc, e = kEmpty;
    // Ends with the blank after the new size, so a row adds just the file, an optional entry and
    // the line's end. With "a.txt\r\n" added it is a whole guard line, which keeps each damaged
    // guard one step from a sound one.
    const std::string g = "guard " + d + " 3 " + e + " 0 ";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"no product", h},
        {"no product, a file line second", h + d + " 3 a\r\n"},
        {"the product twice", h + p + p},
        {"a guard before the product", h + g + "a.txt\r\n" + p},
        {"an empty product", h + "product \r\n"},
        {"a blank in the product", h + "product Quillfen Other\r\n"},
        {"a tab in the product", h + "product Quillfen\tOther\r\n"},
        {"a byte 0x7F in the product", h + "product Quill\x7F\r\n"},
        {"a product line in format 1", "UpDate.sum 1 SHA-256\r\n" + p},
        {"a guard line in format 1", "UpDate.sum 1 SHA-256\r\n" + g + "a.txt\r\n"},
        {"format 4", "UpDate.sum 4 SHA-256\r\n" + p},
        {"upper-case hex in a guard", h + p + "guard " + "BA" + d.substr(2) + " 3 " + e + " 0 a.txt\r\n"},
        {"a short digest in a guard", h + p + "guard " + d + " 3 " + e.substr(1) + " 0 a.txt\r\n"},
        {"a leading zero in a guard's size", h + p + "guard " + d + " 03 " + e + " 0 a.txt\r\n"},
        {"a guard without its file", h + p + "guard " + d + " 3 " + e + " 0\r\n"},
        {"two blanks in a guard", h + p + "guard " + d + " 3 " + e + " 0  a.txt\r\n"},
        {"a blank at a guard's end", h + p + g + "a.txt \r\n"},
        {"a guard with eight fields", h + p + g + "game.pak a.bin b.bin\r\n"},
        {"a byte 0x7F in a guard's entry", h + p + g + "game.pak a\x7F\r\n"},
        {"a guard that climbs out of the install folder", h + p + g + "..\\a.txt\r\n"},
        {"a guard of a drive", h + p + g + "C:\\a.txt\r\n"},
        {"guarded files differing in case", h + p + g + "a.txt\r\n" + g + "A.TXT\r\n"},
        {"guarded files differing in full-width case", h + p + g + "\x82\x60.txt\r\n" + g + "\x82\x81.txt\r\n"},
        {"a pack entry guarded twice", h + p + g + "game.pak a.bin\r\n" + g + "GAME.PAK A.BIN\r\n"},
        {"files differing in full-width case", h + p + d + " 3 \x82\x60.txt\r\n" + d + " 3 \x82\x81.txt\r\n"},
        {"the last line without CR LF", h + p + g + "a.txt"},
        {"a guard line ending in LF only", h + p + g + "a.txt\n"},
        {"an absent old digest with a size", h + p + "guard - 3 " + e + " 0 a.txt\r\n"},
        {"an absent old size with a digest", h + p + "guard " + d + " - " + e + " 0 a.txt\r\n"},
        {"an absent new content", h + p + "guard " + d + " 3 - - a.txt\r\n"},
    };
    // A fresh structure for each row keeps one refused text from affecting the next.
    for (const auto& c : cases) {
        DigestFile read;
        EXPECT_FALSE(ParseDigestFile(c.text, &read)) << c.why;
    }
    // Uniqueness goes by file and entry together, so "game.pak" and "game.pak a.bin" do not clash.
    // File lines and guard lines are also compared apart: the last row names the same two files in
    // both kinds.
    const struct {
        const char* why;
        std::string text;
    } sound[] = {
        {"the header and the product alone", h + p},
        {"a file and an entry that OLD lacks", h + p + "guard - - " + e + " 0 a.txt\r\n" + "guard - - " + e + " 0 game.pak n\r\n"},
        {"a loose file and an entry of a pack of that name", h + p + g + "game.pak\r\n" + g + "game.pak a.bin\r\n"},
        // The pack's byte fold does not fold full-width letters; Windows does, for the pack.
        {"entries differing in full-width case", h + p + g + "game.pak \x82\x60\r\n" + g + "game.pak \x82\x81\r\n"},
        // 83 41 and 83 61: second bytes that are ASCII letters only to a bytewise fold.
        {"\"ア.txt\" and \"ヂ.txt\"", h + p + g + "\x83\x41.txt\r\n" + g + "\x83\x61.txt\r\n" + d + " 3 \x83\x41.txt\r\n" +
                                          d + " 3 \x83\x61.txt\r\n"},
    };
    for (const auto& c : sound) {
        DigestFile read;
        EXPECT_TRUE(ParseDigestFile(c.text, &read)) << c.why;
    }
}

TEST(WindowsFoldedName, FoldsLettersCharacterByCharacter) {
    // No fixed step between bytes gives the right answer. 0x8440 and 0x8470 lie 0x30 apart, but
    // 0x844F and 0x8480 lie 0x31 apart. The pairs that must stay different have second bytes 0x20
    // apart, as "A" and "a" are, so folding single bytes would wrongly join them.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"a.txt", "A.TXT", true},
        {"\x82\x60.txt", "\x82\x81.txt", true},  // "Ａ" and "ａ"
        {"\x83\x9F", "\x83\xBF", true},          // "Α" and "α"
        {"\x84\x40", "\x84\x70", true},          // "А" and "а"
        {"\x84\x4F", "\x84\x80", true},          // "О" and "о", past the unused 0x847F
        {"\x83\x41.txt", "\x83\x61.txt", false},  // "ア" and "ヂ"
        {"\x83\x5A", "\x83\x7A", false},          // "セ" and "ホ"
        {"data\\\x83\x5C", "DATA\\\x83\x5C", true},
    };
    for (const auto& c : cases) {
        // The two folded names are compared with each other, not with a fixed text, so the test
        // does not care whether the fold goes to upper or lower case.
        EXPECT_EQ(WindowsFoldedName(c.a) == WindowsFoldedName(c.b), c.same) << c.a << " / " << c.b;
    }
}

}  // namespace
