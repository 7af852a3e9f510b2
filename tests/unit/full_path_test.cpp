// The join of an install folder with a list name, and the 255-byte limit, for folders with
// characters that code page 932 has no form for.
#include "engine/full_path.h"

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "base/path_text.h"

namespace {

// Escapes written out byte by byte: 0xFF and the UTF-16 unit in upper-case hex.
const std::string kRene = "C:\\Users\\Ren\xFF" "00E9\\Games\\";                             // René
const std::string kKim = "C:\\Users\\\xFF" "AE40\xFF" "BBFC\xFF" "C218\\Games\\";               // 김민수
const std::string kData = "\x83\x66\x81\x5B\x83\x5E.pak";                                     // データ.pak
const std::string kSmile = "\xFF" "D83D\xFF" "DE00";                                          // U+1F600

TEST(FullPathTest, NamesJoinTheFolderByteForByte) {
    struct Case {
        const char* what;
        std::string folder, name, joined;
    };
    const Case cases[] = {
        {"e-acute folder, code page 932 name", kRene, kData, "C:\\Users\\Ren\xFF" "00E9\\Games\\\x83\x66\x81\x5B\x83\x5E.pak"},
        {"Hangul folder, code page 932 name", kKim, kData,
         "C:\\Users\\\xFF" "AE40\xFF" "BBFC\xFF" "C218\\Games\\\x83\x66\x81\x5B\x83\x5E.pak"},
        {"trail byte 0x5C stays in the name", kRene, "\x83\x5C.txt", kRene + "\x83\x5C.txt"},
    };
    for (const Case& c : cases) {
        std::string full;
        EXPECT_TRUE(BuildFullPath(c.folder, c.name, &full)) << c.what;
        EXPECT_EQ(full, c.joined) << c.what;
    }
}

// A path all in code page 932 fits exactly when it did before (255 bytes); a character
// outside it counts two bytes, a surrogate pair four.
TEST(FullPathTest, LimitCountsEscapedCharactersAsTwoBytes) {
    struct Case {
        const char* what;
        std::string folder;
        size_t nameBytes;
        bool fits;
    };
    const std::string plain = "C:\\Game\\";        // 8 bytes
    const std::string sjis = "C:\\\x83\x67\\";     // 6 bytes, one double-byte character
    const Case cases[] = {
        {"code page 932 at 255", plain, 247, true},
        {"code page 932 at 256", plain, 248, false},
        {"double-byte folder at 255", sjis, 249, true},
        {"double-byte folder at 256", sjis, 250, false},
        {"e-acute folder at 255", kRene, 255 - 21, true},  // the e-acute counts two of the folder's 21
        {"e-acute folder at 256", kRene, 256 - 21, false},
        {"Hangul folder at 255", kKim, 255 - 22, true},
        {"Hangul folder at 256", kKim, 256 - 22, false},
        {"surrogate pair at 255", "C:\\" + kSmile + "\\", 247, true},
        {"surrogate pair at 256", "C:\\" + kSmile + "\\", 248, false},
    };
    for (const Case& c : cases) {
        std::string full;
        SetLastSystemError(0);
        bool fits = BuildFullPath(c.folder, std::string(c.nameBytes, 'a'), &full);
        EXPECT_EQ(fits, c.fits) << c.what;
        EXPECT_EQ(GetLastSystemError(), c.fits ? 0u : uint32_t(ERROR_FILENAME_EXCED_RANGE)) << c.what;
    }
}

TEST(FullPathTest, OnlyAWholeEscapeCountsAsOneCharacter) {
    struct Case {
        const char* what;
        std::string text;
        size_t length;
    };
    const Case cases[] = {
        {"plain", "abc", 3},
        {"one escape", "a\xFF" "00E9" "b", 4},
        {"lower-case hex is no escape", "\xFF" "00e9", 5},
        {"cut short", "a\xFF" "00E", 5},
        {"0xFF alone", "\xFF", 1},
        // A list name could otherwise climb out of its folder past the check of its bytes.
        {"no escape of a dot", "\xFF" "002E" "\xFF" "002E", 10},
        {"no escape of a backslash", "\xFF" "005C", 5},
        {"no escape of a colon", "\xFF" "003A", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(PathTextLength(c.text), c.length) << c.what;
}

// The run keeps at most 255 of the folder text's length, and never half an escape.
TEST(FullPathTest, CutKeepsWholeEscapes) {
    struct Case {
        const char* what;
        std::string text;
        size_t maxLength;
        std::string kept;
    };
    const std::string e = "\xFF" "00E9";                        // é
    const std::string pair = "\xFF" "D83D" "\xFF" "DE00";      // one astral character
    const Case cases[] = {
        {"plain, cut at a byte", "abcdef", 4, "abcd"},
        {"an escape fits whole", "ab" + e + "c", 4, "ab" + e},
        {"no room for an escape's two", "abc" + e, 4, "abc"},
        {"a surrogate pair fits whole", "a" + pair, 5, "a" + pair},
        {"or not at all", "a" + pair, 4, "a"},
        {"short text unchanged", "a" + e, 255, "a" + e},
    };
    for (const Case& c : cases) EXPECT_EQ(CutPathText(c.text, c.maxLength), c.kept) << c.what;
}

// Setup.log's ANSI form: bytes of code page 932 unchanged (also those that would not come back
// alike through UTF-16), characters without any code page 932 form as "?".
TEST(FullPathTest, AnsiFormKeepsCodePage932Bytes) {
    struct Case {
        const char* what;
        std::string text, ansi;
    };
    const Case cases[] = {
        {"plain", "C:\\Game\\a.txt", "C:\\Game\\a.txt"},
        {"NEC special character kept", "C:\\\x87\x90.txt", "C:\\\x87\x90.txt"},
        {"Hangul folder", kKim + kData, "C:\\Users\\???\\Games\\" + kData},
        {"0xFF without an escape", "a\xFF" "b", "a\xFF" "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiPathText(c.text), c.ansi) << c.what;
}

}  // namespace
