#include "engine/list_names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/path_text.h"

bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

namespace {

// Windows drops trailing dots and blanks of a path component, so a component made of dots and
// blanks with at least two dots means the parent folder.
bool ClimbsUp(const std::string& component) {
    size_t dots = 0;
    for (char c : component) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

}  // namespace

bool StaysInsideItsFolder(const std::string& name) {
    std::string component;
    for (size_t at = 0; at < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[at]);
        size_t width = IsCp932LeadByte(c) && at + 1 < name.size() ? 2 : 1;
        if (width == 1 && (c == '\\' || c == '/')) {
            if (at == 0 || ClimbsUp(component)) return false;
            component.clear();
        } else if (width == 1 && (c == ':' || c == static_cast<unsigned char>(kPathEscape))) {
            return false;
        } else {
            component.append(name, at, width);
        }
        at += width;
    }
    return !ClimbsUp(component);
}

namespace {

// Double-byte characters whose folded form is another code: runs of codes, each mapped onto a
// run of as many codes. Code page 932 spells 396 characters twice (three of them three times);
// Windows decodes each spelling to the one Unicode character, so a name is one file whichever
// spelling it holds. The folded code is the spelling that Windows writes back for the character
// (JIS rows 1-8 before NEC row 13, NEC row 13 before the IBM extensions 0xFA40-0xFC4B, those
// before NEC's copy of them at 0xED40-0xEEFC), taken in the lower case where Windows compares
// two letters as one (full-width Latin, Greek, Cyrillic, Roman numerals). No folded code is
// itself folded again, and no run crosses the unused second byte 0x7F. Sorted by the first code.
struct FoldRun {
    uint16_t from;
    uint16_t to;
    uint8_t count;
};
constexpr FoldRun kFoldRuns[] = {
    {0x8260, 0x8281, 26},  // Ａ-Ｚ to ａ-ｚ
    {0x839F, 0x83BF, 24},  // Α-Ω to α-ω
    {0x8440, 0x8470, 15},  // А-Н (Ё among them) to а-н
    {0x844F, 0x8480, 18},  // О-Я to о-я, past the unused 0x847F
    {0x8754, 0xFA40, 10},  // Ⅰ-Ⅹ (NEC row 13) to ⅰ-ⅹ
    {0x8790, 0x81E0, 1},   // ≒ (NEC row 13) to JIS row 2
    {0x8791, 0x81DF, 1},   // ≡
    {0x8792, 0x81E7, 1},   // ∫
    {0x8795, 0x81E3, 1},   // √
    {0x8796, 0x81DB, 1},   // ⊥
    {0x8797, 0x81DA, 1},   // ∠
    {0x879A, 0x81E6, 1},   // ∵
    {0x879B, 0x81BF, 1},   // ∩
    {0x879C, 0x81BE, 1},   // ∪
    {0xED40, 0xFA5C, 35},  // 纊-兊: NEC's copy of the IBM kanji to the IBM codes
    {0xED63, 0xFA80, 28},  // 兤-﨏
    {0xED80, 0xFA9C, 97},  // 塚-浯
    {0xEDE1, 0xFB40, 28},  // 涖-犱
    {0xEE40, 0xFB5C, 35},  // 犾-神
    {0xEE63, 0xFB80, 28},  // 祥-蕙
    {0xEE80, 0xFB9C, 97},  // 蕫-髙
    {0xEEE1, 0xFC40, 12},  // 髜-黑
    {0xEEEF, 0xFA40, 10},  // ⅰ-ⅹ (NEC's copy) to the IBM codes
    {0xEEF9, 0x81CA, 1},   // ￢ (NEC's copy) to JIS row 2
    {0xEEFA, 0xFA55, 3},   // ￤＇＂ (NEC's copy) to the IBM codes
    {0xFA4A, 0xFA40, 10},  // Ⅰ-Ⅹ (IBM) to ⅰ-ⅹ
    {0xFA54, 0x81CA, 1},   // ￢ (IBM) to JIS row 2
    {0xFA58, 0x878A, 1},   // ㈱ (IBM) to NEC row 13
    {0xFA59, 0x8782, 1},   // №
    {0xFA5A, 0x8784, 1},   // ℡
    {0xFA5B, 0x81E6, 1},   // ∵ (IBM) to JIS row 2
};

// The first bytes of the codes above, so that most characters skip the search.
bool MayFold(unsigned char lead) {
    return (lead >= 0x82 && lead <= 0x84) || lead == 0x87 || lead == 0xED || lead == 0xEE ||
           (lead >= 0xFA && lead <= 0xFC);
}

uint16_t FoldedCode(uint16_t code) {
    const FoldRun* after =
        std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), code,
                         [](uint16_t c, const FoldRun& run) { return c < run.from; });
    if (after == std::begin(kFoldRuns)) return code;
    const FoldRun& run = after[-1];
    return code - run.from < run.count ? uint16_t(run.to + (code - run.from)) : code;
}

}  // namespace

std::string WindowsFoldedName(const std::string& name932) {
    std::string folded = name932;
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(folded[i]);
        if (IsCp932LeadByte(c) && i + 1 < folded.size()) {
            if (MayFold(c)) {
                uint16_t code =
                    FoldedCode(uint16_t(c << 8 | static_cast<unsigned char>(folded[i + 1])));
                folded[i] = char(code >> 8);
                folded[i + 1] = char(code & 0xFF);
            }
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            folded[i] = char(c - 'A' + 'a');
        }
    }
    return folded;
}
