// WindowsFoldedName against the system's own code page 932 converter and case mapping: two
// characters are one name to Windows exactly when they decode to one Unicode character, or to
// the two cases of one letter.
#include "engine/list_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <locale.h>
#include <wctype.h>
#endif

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

#ifdef _WIN32

// The one character that Windows makes of the bytes, or kNoCharacter.
uint32_t Decoded(const std::string& bytes) {
    wchar_t out[4];
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), out, 4);
    return n == 1 ? uint32_t(out[0]) : kNoCharacter;
}

uint32_t UpperCase(uint32_t c) {
    wchar_t in = wchar_t(c), out[2];
    int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &in, 1, out, 2);
    return n == 1 ? uint32_t(out[0]) : c;
}

#else

// glibc's iconv: the one character that it makes of the bytes, or kNoCharacter.
class Decoder {
  public:
    Decoder() : m_cd(iconv_open("UTF-32LE", "CP932")) {}
    ~Decoder() {
        if (Opened()) iconv_close(m_cd);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool Opened() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    uint32_t operator()(const std::string& bytes) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string in = bytes;
        char* from = &in[0];
        size_t fromLeft = in.size();
        unsigned char out[16];
        char* to = reinterpret_cast<char*>(out);
        size_t toLeft = sizeof out;
        if (iconv(m_cd, &from, &fromLeft, &to, &toLeft) == size_t(-1) || fromLeft != 0 ||
            sizeof out - toLeft != 4)
            return kNoCharacter;
        return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
               uint32_t(out[3]) << 24;
    }

  private:
    iconv_t m_cd;
};

uint32_t Decoded(const std::string& bytes) {
    static Decoder decoder;
    return decoder.Opened() ? decoder(bytes) : kNoCharacter;
}

uint32_t UpperCase(uint32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return utf8 ? uint32_t(towupper_l(wint_t(c), utf8)) : c;
}

#endif

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) hex.append({digits[b >> 4], digits[b & 15]});
    return hex;
}

// Every byte that is a character alone, and every double-byte code (first byte 0x81-0x9F or
// 0xE0-0xFC, second byte 0x40-0x7E or 0x80-0xFC), as the system decodes it.
TEST(WindowsFoldedName, OneKeyExactlyForWhatWindowsTakesForOneCharacter) {
    ASSERT_EQ(Decoded("\x82\x60"), 0xFF21u) << "no code page 932 converter";
    ASSERT_EQ(UpperCase(0xFF41), 0xFF21u) << "no Unicode case mapping";
    // Each key with its character, and each character with its key; with the first code of each.
    std::map<std::string, std::pair<uint32_t, std::string>> byKey;
    std::map<uint32_t, std::pair<std::string, std::string>> byCharacter;
    int decoded = 0, twice = 0, failures = 0;
    auto check = [&](const std::string& code) {
        uint32_t c = Decoded(code);
        // A code that the system refuses is a name of its own, whatever its bytes.
        uint32_t character = c != kNoCharacter
                                 ? UpperCase(c)
                                 : 0x80000000u | uint32_t(code.size()) << 16 |
                                       uint32_t(static_cast<unsigned char>(code[0])) << 8 |
                                       static_cast<unsigned char>(code.back());
        decoded += c != kNoCharacter;
        std::string key = WindowsFoldedName(code);
        auto sameKey = byKey.emplace(key, std::make_pair(character, code));
        if (!sameKey.second && sameKey.first->second.first != character && ++failures <= 20)
            ADD_FAILURE() << Hex(code) << " and " << Hex(sameKey.first->second.second)
                          << " fold alike but are two characters to Windows";
        auto sameCharacter = byCharacter.emplace(character, std::make_pair(key, code));
        if (!sameCharacter.second) {
            ++twice;
            if (sameCharacter.first->second.first != key && ++failures <= 20)
                ADD_FAILURE() << Hex(code) << " and " << Hex(sameCharacter.first->second.second)
                              << " are one character to Windows but fold apart";
        }
    };
    for (int b = 1; b < 0x100; ++b) {
        if (!IsCp932LeadByte(static_cast<unsigned char>(b))) check(std::string(1, char(b)));
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail != 0x7F) check(std::string{char(lead), char(trail)});
        }
    }
    EXPECT_EQ(failures, 0);
    // What the check covered: thousands of characters, hundreds of them with a second spelling
    // or a second case.
    EXPECT_GT(decoded, 7000);
    EXPECT_GT(twice, 400);
}

TEST(WindowsFoldedName, NamesFoldCharacterByCharacter) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"data\\README.TXT", "DATA\\readme.txt", true},
        {"data\\\x87\x54.txt", "data\\\xFA\x40.txt", true},  // "Ⅰ" (NEC row 13) and "ⅰ" (IBM)
        {"data\\\xFA\x4A.txt", "data\\\xEE\xEF.txt", true},  // "Ⅰ" (IBM) and "ⅰ" (NEC's copy)
        {"\x87\x54", "\x87\x55", false},                     // "Ⅰ" and "Ⅱ"
        {"\x81\xE6", "\x87\x9A", true},                      // "∵" in JIS row 2 and NEC row 13
        {"\x87\x9A", "\xFA\x5B", true},                      // and in the IBM extensions
        {"\xED\x40", "\xFA\x5C", true},                      // "纊": NEC's copy and IBM
        {"\x84\x46", "\x84\x76", true},                      // "Ё" and "ё"
        {"\x83\x41.txt", "\x83\x61.txt", false},             // "ア" and "ヂ"
        {"\xEE\x5A", "\xEE\x7A", false},  // two kanji whose second bytes are "Z" and "z"
        // The second byte of "∞" (81 87) starts no character: "∞T" and "∞t".
        {"\x81\x87\x54", "\x81\x87\x74", true},
        {"\x81\xED\x40", "\x81\xFA\x5C", false},
        {"a\x87", "A\x87", true},  // a first byte alone at the end
        {"a\x87", "a\xFA", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsFoldedName(c.a) == WindowsFoldedName(c.b), c.same)
            << Hex(c.a) << " / " << Hex(c.b);
    }
}

TEST(WindowsFoldedName, LeavesWhatItDoesNotFoldByteForByte) {
    for (const std::string name :
         {"data\\\x83\x41\x83\x5C.txt", "x\x87", "\xFA", "\x85\x40\xEB\x9F", "\xED"}) {
        EXPECT_EQ(WindowsFoldedName(name), name) << Hex(name);
    }
}

}  // namespace
