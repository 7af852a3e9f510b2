/*
 * Checks how CPackFile loads a pack's index and how ReadEntry, LocateEntry, SetEntryData and
 * AddEntry work on it. Packs come from PackBuilder or are laid out by hand: a 24-byte header with
 * the index offset at 16 and its size at 20, then names and contents, then records of 20 bytes.
 * The first lookup loads the index and later ones reuse it; a repoint updates it in place, while a
 * successful add drops it so that the next lookup loads the new one. Most checks compare the
 * file's full bytes, which also shows that a refused update wrote nothing.
 */
#include "pack/pack_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/test_files.h"

namespace {

class PackFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string packPath = dir.Path("game.pak");
    PackBuilder builder;
    Bytes original;

    // Fills original, from which the tests derive their expected bytes, so it has to run before
    // those are worked out.
    void Write() {
        original = builder.Build();
        WriteFileBytes(packPath, original);
    }

    // The content of name as ReadEntry gives it, or "<none>".
    static std::string Read(CPackFile& pack, const char* name) {
        std::unique_ptr<uint8_t[]> content;
        // A junk start value, so a size that ReadEntry failed to set would show up in the result.
        uint32_t size = 0xDEAD;
        if (!ReadEntry(pack, name, &content, &size)) return "<none>";
        // The buffer is one byte longer than the reported size, so this index is valid even for an
        // empty entry.
        EXPECT_EQ(content[size], 0) << "a zero byte follows the content";
        return std::string(reinterpret_cast<char*>(content.get()), size);
    }
};

TEST_F(PackFileTest, ReadEntryFindsByFoldedNameAndFirstMatchWins) {
    builder.Add("Map\\Stage1.dat", "first").Add("map\\STAGE1.dat", "second").Add("empty", "");
    builder.Add("\x83\x41", "katakana").Add("", "nameless");
    Write();
    CPackFile pack(packPath.c_str());
    struct Case {
        const char* name;
        std::string content;
    };
    // Folding covers the second byte of a double-byte character too: 0x61 finds the stored 0x41. A
    // mere prefix of a name does not match, and an empty name is looked up like any other.
    for (const Case& c : {Case{"map\\stage1.DAT", "first"}, Case{"MAP\\STAGE1.DAT", "first"},
                          Case{"empty", ""}, Case{"\x83\x61", "katakana"}, Case{"", "nameless"},
                          Case{"map\\stage1.da", "<none>"}, Case{"missing", "<none>"}}) {
        EXPECT_EQ(Read(pack, c.name), c.content) << c.name;
    }
    // Both records of the doubled name count, though lookups reach just the first.
    EXPECT_EQ(pack.GetEntryCount(), 5);
}

TEST_F(PackFileTest, ReadEntryOutputsAndProbe) {
    builder.Add("a.txt", "hello");
    Write();
    CPackFile pack(packPath.c_str());
    EXPECT_FALSE(pack.IsIndexLoaded()) << "nothing is loaded before the first lookup";

    uint32_t size = 77;
    // A null content pointer makes the call a probe, which tells whether the name exists.
    EXPECT_TRUE(ReadEntry(pack, "A.TXT", nullptr, &size));
    EXPECT_EQ(size, 77u) << "a probe leaves the size alone";
    EXPECT_TRUE(pack.IsIndexLoaded());

    // A marked buffer, to show that a failed lookup neither frees nor replaces what the caller
    // holds.
    std::unique_ptr<uint8_t[]> content(new uint8_t[1]{42});
    EXPECT_FALSE(ReadEntry(pack, "b.txt", &content, &size));
    EXPECT_EQ(size, 77u);
    ASSERT_TRUE(content);
    EXPECT_EQ(content[0], 42) << "a missing entry leaves both outputs alone";
}

TEST_F(PackFileTest, StoredNamesEndAtTheirFirstZeroOrTheirLength) {
    // Names written by hand: one without a terminator, one with a zero inside its length.
    Bytes file = ToBytes("QVR001");
    file.resize(24);
    // Eleven bytes from 24 to 34: "abc", then "XYZ", a zero and "tail".
    Bytes names = ToBytes(std::string("abcXYZ\0tail", 11));
    file.insert(file.end(), names.begin(), names.end());  // at 24
    file.insert(file.end(), {'1', '2'});                   // content at 35
    uint32_t index = uint32_t(file.size());
    // The first name is 3 bytes at 24 and ends by its length; the second is 8 bytes at 27 and ends
    // at the zero after "XYZ". Their contents are the single bytes at 35 and 36.
    for (Bytes r : {RecordBytes(24, 3, 35, 1, 0), RecordBytes(27, 8, 36, 1, 0)})
        file.insert(file.end(), r.begin(), r.end());
    PutLE32(file, 16, index);
    PutLE32(file, 20, 40);
    WriteFileBytes(packPath, file);

    CPackFile pack(packPath.c_str());
    EXPECT_EQ(Read(pack, "abc"), "1");
    EXPECT_EQ(Read(pack, "xyz"), "2");
    // The name is passed as a C string, so it ends at the zero and this is the same lookup as
    // "XYZ".
    EXPECT_EQ(Read(pack, "XYZ\0tail"), "2");
    // The bytes after the first name's length are not part of it, even though no zero divides
    // them.
    EXPECT_EQ(Read(pack, "abcX"), "<none>");
}

TEST_F(PackFileTest, AFailedLoadIsNotRetried) {
    CPackFile pack(packPath.c_str());
    // The pack does not exist yet. The object remembers the failure, so writing the file
    // afterwards helps only a new object.
    EXPECT_EQ(Read(pack, "a.txt"), "<none>");
    builder.Add("a.txt", "now here");
    Write();
    EXPECT_EQ(Read(pack, "a.txt"), "<none>");
    CPackFile fresh(packPath.c_str());
    EXPECT_EQ(Read(fresh, "a.txt"), "now here");
}

TEST_F(PackFileTest, IndexIsLoadedAtTheFirstLookupNotBefore) {
    builder.Add("a.txt", "old");
    Write();
    CPackFile pack(packPath.c_str());
    PackBuilder other;
    other.Add("a.txt", "new");
    // Replaces the file after the constructor ran; the new content comes back because the
    // constructor read no index.
    WriteFileBytes(packPath, other.Build());
    EXPECT_EQ(Read(pack, "a.txt"), "new");
}

TEST_F(PackFileTest, SetEntryDataRewritesOnlyThatRecord) {
    builder.Add("one", "1111", 0xAAAAAAAA).Add("two", "22", 0xBBBBBBBB);
    Write();
    CPackFile pack(packPath.c_str());
    ASSERT_EQ(Read(pack, "two"), "22");

    // SetEntryData writes just the record, so the content it will point to has to be in the file
    // beforehand.
    Bytes grown = original;
    grown.insert(grown.end(), {'n', 'e', 'w'});
    WriteFileBytes(packPath, grown);
    ASSERT_TRUE(SetEntryData(pack, "TWO", int64_t(original.size()), 3));

    Bytes expected = grown;
    // The second record starts 20 bytes into the index; its content offset is at 8 and its size at
    // 12.
    PutLE32(expected, builder.indexOffset + 20 + 8, uint32_t(original.size()));
    PutLE32(expected, builder.indexOffset + 20 + 12, 3);
    EXPECT_EQ(ReadFileBytes(packPath), expected);
    EXPECT_TRUE(pack.IsIndexLoaded());
    EXPECT_EQ(Read(pack, "two"), "new") << "the items follow the repoint";
    EXPECT_EQ(Read(pack, "one"), "1111");
}

TEST_F(PackFileTest, SetEntryDataOffsetLimits) {
    builder.Add("one", "1");
    Write();
    struct Case {
        int64_t offset;
        bool ok;
    };
    // Offsets must fit a signed 32-bit value. 1 << 32 matters because cut to 32 bits it would
    // become 0 and look valid. The largest allowed offset is accepted although the file has no
    // such bytes: the call does not check that the content exists.
    for (const Case& c : {Case{-1, false}, Case{int64_t{1} << 31, false}, Case{int64_t{1} << 32, false},
                          Case{(int64_t{1} << 31) - 1, true}}) {
        WriteFileBytes(packPath, original);
        CPackFile pack(packPath.c_str());
        EXPECT_EQ(SetEntryData(pack, "one", c.offset, 5), c.ok) << c.offset;
        if (!c.ok) {
            EXPECT_FALSE(pack.IsIndexLoaded()) << "refused before anything is loaded";
        }
        Bytes expected = original;
        if (c.ok) {
            PutLE32(expected, builder.indexOffset + 8, uint32_t(c.offset));
            PutLE32(expected, builder.indexOffset + 12, 5);
        }
        EXPECT_EQ(ReadFileBytes(packPath), expected) << c.offset;
    }
}

TEST_F(PackFileTest, SetEntryDataFailsForMissingNameOrHeldPack) {
    builder.Add("one", "1");
    Write();
    CPackFile pack(packPath.c_str());
    EXPECT_FALSE(SetEntryData(pack, "two", 0, 0));
    {
        CFileHandle reader;
        ASSERT_TRUE(reader.OpenRead(packPath.c_str()));
        // The entry exists, so it is the held reader that makes this fail, by keeping the pack
        // from being opened for writing.
        EXPECT_FALSE(SetEntryData(pack, "one", 0, 0));
    }
    EXPECT_EQ(ReadFileBytes(packPath), original);
}

// An add writes the whole old index, then the new record, at the end, and the header last.
TEST_F(PackFileTest, AddEntryAppendsIndexAndRewritesHeader) {
    struct Case {
        int records;
        uint32_t remainder;  // stray bytes after the whole records of the old index
    };
    // An empty index, whole records only, and one record followed by 7 stray bytes, where the
    // stored size is 27.
    for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{1, 7}}) {
        PackBuilder b;
        for (int i = 0; i < c.records; ++i) b.Add("e" + std::to_string(i), "x", 0xC0DE0000u + i);
        Bytes file = b.Build();
        file.insert(file.end(), c.remainder, 0xEE);
        PutLE32(file, 20, c.records * 20 + c.remainder);
        WriteFileBytes(packPath, file);

        Bytes expected = file;
        uint32_t newIndexAt = uint32_t(file.size());
        // Whole records alone are copied. With the 7 stray bytes, the new index is 40 bytes: the
        // old record and the added one.
        expected.insert(expected.end(), file.begin() + b.indexOffset,
                        file.begin() + b.indexOffset + c.records * 20);
        // The offsets point at nothing real, as the add stores what it is given. 0x7FFFFFFF is the
        // highest offset it takes.
        Bytes added = RecordBytes(0x100, 0x200, 0x7FFFFFFF, 0x400, 0);
        expected.insert(expected.end(), added.begin(), added.end());
        PutLE32(expected, 16, newIndexAt);
        PutLE32(expected, 20, (c.records + 1) * 20);

        CPackFile pack(packPath.c_str());
        // Loads the index first, so that finding it unloaded after the add shows that the add
        // dropped it.
        ASSERT_EQ(Read(pack, "e9"), "<none>");
        ASSERT_TRUE(AddEntry(pack, 0x100, 0x200, 0x7FFFFFFF, 0x400)) << c.records;
        EXPECT_EQ(ReadFileBytes(packPath), expected) << c.records;
        EXPECT_FALSE(pack.IsIndexLoaded());
    }
}

TEST_F(PackFileTest, AddedEntryIsFoundByTheNextLookup) {
    builder.Add("one", "1");
    Write();
    Bytes grown = original;
    // The caller puts name and content at the end before the add, which itself writes only index
    // and header.
    uint32_t nameAt = uint32_t(grown.size());
    for (char ch : std::string("new.txt")) grown.push_back(uint8_t(ch));
    grown.push_back(0);
    uint32_t dataAt = uint32_t(grown.size());
    for (char ch : std::string("content")) grown.push_back(uint8_t(ch));
    WriteFileBytes(packPath, grown);

    CPackFile pack(packPath.c_str());
    ASSERT_EQ(Read(pack, "new.txt"), "<none>");
    // The name length of 8 counts the 7 characters and their zero.
    ASSERT_TRUE(AddEntry(pack, nameAt, 8, dataAt, 7));
    EXPECT_EQ(Read(pack, "NEW.TXT"), "content");
    EXPECT_EQ(Read(pack, "one"), "1");
    EXPECT_EQ(pack.GetEntryCount(), 2);
}

TEST_F(PackFileTest, AddEntryRefusesOffsetsFromTwoGiB) {
    builder.Add("one", "1");
    Write();
    CPackFile pack(packPath.c_str());
    ASSERT_EQ(Read(pack, "one"), "1");
    // Name and content offsets have the same limits as a repoint. The check comes before the
    // loaded index is dropped, so the object stays usable as it was.
    EXPECT_FALSE(AddEntry(pack, int64_t{1} << 31, 1, 0, 0));
    EXPECT_FALSE(AddEntry(pack, 0, 1, int64_t{1} << 31, 0));
    EXPECT_FALSE(AddEntry(pack, -1, 1, 0, 0));
    EXPECT_TRUE(pack.IsIndexLoaded()) << "a refusal changes nothing";
    EXPECT_EQ(ReadFileBytes(packPath), original);
}

// Damaged packs read as packs without entries, or without the damaged entry; nothing outside
// the file is ever delivered as content.
TEST_F(PackFileTest, DamagedPacks) {
    builder.Add("one", "1111").Add("two", "2222");
    Bytes good = builder.Build();
    uint32_t index = builder.indexOffset;
    // The one and two fields are the contents expected from Read. twoProbe is kept apart because a
    // probe goes by the name alone: it succeeds for an entry whose content cannot be read.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string one, two;
        bool twoProbe;
    };
    // Each damage sits at an edge. An index offset of size - 39 puts the 40-byte index one byte
    // past the end. An offset of 0xFFFFFFF0 plus 40 wraps in 32 bits to 24, which looks valid, and
    // a content size of 0xFFFFFFFF wraps to one less than its offset. In the second record, index
    // + 20 is the name offset, + 24 its length, + 28 the content offset and + 32 the content size.
    const Case cases[] = {
        {"header cut short", [](Bytes& f) { f.resize(20); }, "<none>", "<none>", false},
        {"index past the end", [&](Bytes& f) { PutLE32(f, 16, uint32_t(f.size()) - 39); }, "<none>",
         "<none>", false},
        {"huge index size", [](Bytes& f) { PutLE32(f, 20, 0xFFFFFFF0); }, "<none>", "<none>", false},
        {"index offset wraps", [](Bytes& f) { PutLE32(f, 16, 0xFFFFFFF0); }, "<none>", "<none>", false},
        {"name past the end", [&](Bytes& f) { PutLE32(f, index + 20, uint32_t(f.size()) - 2); }, "1111",
         "<none>", false},
        {"name length past the end", [&](Bytes& f) { PutLE32(f, index + 24, 0xFFFFFFFF); }, "1111",
         "<none>", false},
        {"content past the end", [&](Bytes& f) { PutLE32(f, index + 32, uint32_t(f.size())); }, "1111",
         "<none>", true},
        {"content offset from 2 GiB", [&](Bytes& f) { PutLE32(f, index + 28, 0x80000000); }, "1111",
         "<none>", true},
        {"content size wraps", [&](Bytes& f) { PutLE32(f, index + 32, 0xFFFFFFFF); }, "1111", "<none>",
         true},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        c.damage(file);
        WriteFileBytes(packPath, file);
        CPackFile pack(packPath.c_str());
        // The first entry must stay readable when only the second record is damaged; damage to the
        // header or the index bounds loses both.
        EXPECT_EQ(Read(pack, "one"), c.one) << c.what;
        EXPECT_EQ(Read(pack, "two"), c.two) << c.what;
        EXPECT_EQ(ReadEntry(pack, "two", nullptr, nullptr), c.twoProbe) << c.what;
    }
}

// A stored name of more than 256 bytes, its zero included, is longer than any name of the list:
// it is never read nor found, and its record keeps its place. So records that all name one
// long run of bytes cannot fill the memory.
TEST_F(PackFileTest, OverlongNamesAreNeverKeptAndKeepTheirPlace) {
    Bytes file = ToBytes("QVR001");
    file.resize(24);
    std::string name255(255, 'n');
    // One zero parts the 255 bytes from the 300 that follow, so records that start at 24 differ
    // only in the length they claim.
    Bytes names = ToBytes(name255 + std::string(1, '\0') + std::string(300, 'n'));  // at 24
    file.insert(file.end(), names.begin(), names.end());
    uint32_t content = uint32_t(file.size());
    file.insert(file.end(), {'1', '2', '3'});
    uint32_t index = uint32_t(file.size());
    // The stored length decides, not where the zero falls: 257 and 300 are over the limit of 256
    // although a zero comes after 255 bytes. Each findable record has its own content byte, which
    // tells them apart.
    const Bytes records[] = {
        RecordBytes(24, 257, content, 1, 0),   // 256 bytes and no zero: too long
        RecordBytes(24, 256, content + 1, 1, 0),  // 255 bytes and their zero: found
        RecordBytes(24, 300, content, 1, 0),   // too long
        RecordBytes(24, 256, content + 2, 1, 0),  // a second match, never reached
    };
    for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
    PutLE32(file, 16, index);
    PutLE32(file, 20, 80);
    WriteFileBytes(packPath, file);

    CPackFile pack(packPath.c_str());
    EXPECT_EQ(Read(pack, name255.c_str()), "2") << "the first findable record, at its own place";
    EXPECT_EQ(Read(pack, std::string(256, 'n').c_str()), "<none>");
    // Records with overlong names are still counted.
    EXPECT_EQ(pack.GetEntryCount(), 4);
    // A repoint writes the record at the found place, the second one.
    ASSERT_TRUE(SetEntryData(pack, name255.c_str(), 0, 7));
    // If the skipped first record had lost its place, the repoint would have landed on it instead,
    // at index + 8.
    Bytes expected = file;
    PutLE32(expected, index + 20 + 8, 0);
    PutLE32(expected, index + 20 + 12, 7);
    EXPECT_EQ(ReadFileBytes(packPath), expected);
}

// Names are read in runs of bounded size: across many runs, with contents of a few KiB
// between names and now and then one larger than a whole run, every name is found with its
// own content.
TEST_F(PackFileTest, NamesAcrossManyReadRunsAreAllFound) {
    std::vector<std::pair<std::string, std::string>> stored;
    for (int i = 0; i < 400; ++i) {
        // The longest name has 215 bytes, below the limit on stored names.
        std::string name = "dir\\entry" + std::to_string(i) + std::string(size_t(i % 200), 'x') + ".bin";
        // Entries 0, 97, 194, 291 and 388 get 300 KiB, the others 1000 to 6999 bytes: entry 1 gets
        // 1037 and entry 200 gets 2400.
        size_t size = i % 97 == 0 ? (300u << 10) : 1000 + size_t(i) * 37 % 6000;
        std::string content(size, char('a' + i % 26));
        // The fill letter repeats after 26 entries, so the number at the front ties the content to
        // its entry.
        content.replace(0, std::to_string(i).size(), std::to_string(i));
        builder.Add(name, content);
        stored.emplace_back(name, content);
    }
    Write();
    ASSERT_GT(original.size(), size_t{2} << 20) << "the names span many runs";
    CPackFile pack(packPath.c_str());
    for (const auto& [name, content] : stored) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(pack, name.c_str()), content);
    }
}

TEST_F(PackFileTest, UpdatesOfADamagedIndexFailWithoutWriting) {
    builder.Add("one", "1");
    Write();
    CPackFile pack(packPath.c_str());
    ASSERT_EQ(Read(pack, "one"), "1");
    Bytes damaged = original;
    // The loaded index is still good, so these refusals show that an update checks the header on
    // disk again. The failure also drops the loaded copy.
    PutLE32(damaged, 16, uint32_t(damaged.size()));  // index now lies past the end
    WriteFileBytes(packPath, damaged);
    EXPECT_FALSE(SetEntryData(pack, "one", 0, 0));
    EXPECT_FALSE(AddEntry(pack, 0, 1, 0, 0));
    EXPECT_FALSE(pack.IsIndexLoaded());
    EXPECT_EQ(ReadFileBytes(packPath), damaged);

    // Too short for a header: there is no index to extend, and the add must not build one.
    WriteFileBytes(packPath, Bytes{'Q', 'V', 'R'});
    EXPECT_FALSE(AddEntry(pack, 0, 1, 0, 0));
    EXPECT_EQ(ReadFileBytes(packPath), (Bytes{'Q', 'V', 'R'}));
}

TEST_F(PackFileTest, IndexShorterSinceLoadIsNotPatched) {
    builder.Add("one", "1").Add("two", "2");
    Write();
    CPackFile pack(packPath.c_str());
    ASSERT_EQ(Read(pack, "two"), "2");
    Bytes shorter = original;
    // The index on disk now ends after one record, while the loaded one still has "two" at the
    // second place. Patching there would write to bytes outside the index.
    PutLE32(shorter, 20, 20);
    WriteFileBytes(packPath, shorter);
    EXPECT_FALSE(SetEntryData(pack, "two", 0, 0));
    EXPECT_EQ(ReadFileBytes(packPath), shorter);
}

TEST_F(PackFileTest, OverlongPathOpensNothing) {
    // A path that is too long is kept as an empty one, not cut short, since a shortened path could
    // name another file.
    std::string longPath = dir.Path(std::string(1100, 'p'));
    CPackFile pack(longPath.c_str());
    EXPECT_STREQ(pack.GetPath(), "");
    EXPECT_FALSE(ReadEntry(pack, "a", nullptr, nullptr));
}

// The kept reader answers both lookups alike, whichever of them opened it.
TEST_F(PackFileTest, KeptReaderLocatesWhateverOpenedIt) {
    builder.Add("a", "alpha").Add("b", "bravo");
    Write();
    struct Case {
        const char* what;
        std::function<void(CPackFile&)> first;
    };
    // The first case does nothing beforehand, so LocateEntry opens the reader itself. The others
    // use "b" first, so anything left over from that entry would spoil the lookup of "a".
    for (const Case& c : {Case{"LocateEntry first", [](CPackFile&) {}},
                          Case{"ReadEntry probe first", [](CPackFile& p) { ReadEntry(p, "b", nullptr, nullptr); }},
                          Case{"ReadEntry read first", [](CPackFile& p) { Read(p, "b"); }}}) {
        CPackFile pack(packPath.c_str());
        pack.KeepReaderOpen();
        c.first(pack);
        CFileHandle own;
        ContentRef content;
        ASSERT_TRUE(pack.LocateEntry("a", own, &content)) << c.what;
        std::string bytes(content.size, '\0');
        // Reads through the handle that LocateEntry reports, while both the pack and own are still
        // alive.
        ASSERT_EQ(content.file->ReadAt(content.offset, &bytes[0], content.size), content.size) << c.what;
        EXPECT_EQ(bytes, "alpha") << c.what;
    }
}

}  // namespace
