/*
 * Checks the pack's byte layout and its signature and name comparisons on in-memory bytes alone.
 * Header and record are decoded from bytes laid out by hand, compared field by field, then encoded
 * into a zeroed buffer that must equal the input, so a byte lost or misplaced either way shows up.
 * The two comparisons run through tables of cases.
 */
#include "pack/pack_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"

namespace {

Bytes RecordBytesByHand() {
    return Bytes{0x04, 0x03, 0x02, 0x01, 8,    0,    0,    0,    0xFF, 0xFF,
                 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xA5, 0xA5, 0xA5, 0xA5};
}

TEST(PackFormat, HeaderIsLittleEndianFieldByField) {
    Bytes bytes = ToBytes("QVR001");
    // Ten distinct bytes fill offsets 6 to 15, which puts the two 32-bit fields at 16 and 20 and
    // the end at 24.
    for (uint8_t b = 0xF0; b < 0xFA; ++b) bytes.push_back(b);
    AppendLE32(bytes, 0x12345678);
    AppendLE32(bytes, 0x80000014);
    PackHeader h = PackHeader::Decode(bytes.data());
    EXPECT_EQ(h.indexOffset, 0x12345678u);
    EXPECT_EQ(h.indexSize, 0x80000014u);
    // The top bit is set, so the division must be unsigned: 2147483668 / 20 gives 107374183, and
    // the 8 bytes left over make no record.
    EXPECT_EQ(h.RecordCount(), 0x80000014u / 20);
    EXPECT_EQ(h.unnamed[0], 0xF0);
    EXPECT_EQ(h.unnamed[9], 0xF9);
    Bytes encoded(24);
    h.Encode(encoded.data());
    EXPECT_EQ(encoded, bytes);
}

TEST(PackFormat, RecordIsLittleEndianFieldByField) {
    Bytes bytes = RecordBytesByHand();
    PackIndexRecord r = PackIndexRecord::Decode(bytes.data());
    EXPECT_EQ(r.nameOffset, 0x01020304u);
    EXPECT_EQ(r.nameLength, 8u);
    EXPECT_EQ(r.dataOffset, 0x7FFFFFFFu);
    EXPECT_EQ(r.dataSize, 0xFFFFFFFFu);
    EXPECT_EQ(r.reserved, 0xA5A5A5A5u);
    Bytes encoded(20);
    r.Encode(encoded.data());
    EXPECT_EQ(encoded, bytes);
}

TEST(PackFormat, Signature) {
    struct Case {
        std::string six;
        bool ok;
    };
    // The zero case needs its explicit length, since a plain literal would end at the first zero
    // and give an empty string.
    for (const Case& c : {Case{"QVR001", true}, Case{"QVR002", false}, Case{"qvr001", false},
                          Case{"QVR011", false}, Case{std::string("\0\0\0\0\0\0", 6), false},
                          Case{"XVR001", false}}) {
        EXPECT_EQ(HasPackSignature(reinterpret_cast<const uint8_t*>(c.six.data())), c.ok) << c.six;
    }
}

TEST(PackFormat, NamesFoldAsciiCaseOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // "@" and "`", like "[" and "{", lie 0x20 apart just as "A" and "a" do, so folding that bit
    // without a range check fails here.
    const Case cases[] = {
        {"Data\\Map01.BIN", "data\\map01.bin", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"a@", "A`", false},                    // neighbours of the letter ranges are not letters
        {"Z[", "z{", false},
        {"\x82\x60", "\x82\x81", false},        // full-width A and a differ
        {"\x83\x41", "\x83\x61", true},         // an ASCII letter as second byte folds all the same
        {std::string("a\0b", 3), std::string("a\0B", 3), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackNamesEqual(c.a.data(), uint32_t(c.a.size()), c.b.data(), uint32_t(c.b.size())),
                  c.equal)
            << c.a << " / " << c.b;
    }
}

}  // namespace
