#include "pack/pack_index_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/file_handle.h"
#include "pack/folded_name_table.h"
#include "pack/pack_file.h"
#include "platform/last_error.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_files.h"

namespace {

// The records as the one reader hands them out, field by field.
std::vector<std::vector<uint32_t>> Visited(const std::string& path, PackLayout* layout, bool* read) {
    CFileHandle file;
    EXPECT_TRUE(file.OpenRead(path.c_str()));
    std::vector<std::vector<uint32_t>> records;
    EXPECT_TRUE(ReadPackLayout(file, file.GetLength(), layout));
    *read = ForEachIndexRecord(file, *layout, [&](uint32_t position, const PackIndexRecord& r) {
        EXPECT_EQ(position, records.size());
        records.push_back({r.nameOffset, r.nameLength, r.dataOffset, r.dataSize, r.reserved});
        return true;
    });
    return records;
}

// More records than one piece of the index holds: each is handed out once, in order, with the
// fields the test's own builder put there.
TEST(PackIndexReaderTest, RecordsAcrossPiecesComeInOrderWithTheirFields) {
    TempDir dir;
    PackBuilder builder;
    const uint32_t kRecords = 4096 * 2 + 3;
    for (uint32_t i = 0; i < kRecords; ++i) builder.Add("e" + std::to_string(i), i % 3 ? "xy" : "", 0xC0DE0000u + i);
    WriteFileBytes(dir.Path("game.pak"), builder.Build());

    PackLayout layout;
    bool read = false;
    auto records = Visited(dir.Path("game.pak"), &layout, &read);
    EXPECT_TRUE(read);
    EXPECT_TRUE(layout.signature);
    EXPECT_TRUE(layout.indexInside);
    ASSERT_EQ(records.size(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
        const PackBuilder::Placed& p = builder.placed[i];
        EXPECT_EQ(records[i], (std::vector<uint32_t>{p.nameOffset, p.nameLength, p.dataOffset, p.dataSize,
                                                     0xC0DE0000u + i}))
            << i;
    }
}

// A header's claim is judged against the file's length before anything is read for it: an index
// that reaches past the end gives no records at all, however many it claims.
TEST(PackIndexReaderTest, AnIndexPastTheEndGivesNoRecords) {
    struct Case {
        const char* what;
        uint32_t indexOffset, indexSize;
        bool inside;
        size_t records;
    };
    TempDir dir;
    Bytes file = PackBuilder().Add("a", "1").Add("b", "2").Build();  // index at the end: 40 bytes
    uint32_t indexAt = uint32_t(file.size()) - 40;
    for (const Case& c : {Case{"as built", indexAt, 40, true, 2}, Case{"a stray byte after the records", indexAt, 41, true, 2},
                          Case{"one record more than the file holds", indexAt, 60, false, 0},
                          Case{"4 GiB of records", indexAt, 0xFFFFFFFFu, false, 0},
                          Case{"an offset past the end", uint32_t(file.size()) + 1, 0, false, 0},
                          Case{"no records, at the very end", uint32_t(file.size()), 0, true, 0}}) {
        SCOPED_TRACE(c.what);
        Bytes bytes = file;
        PutLE32(bytes, 16, c.indexOffset);
        PutLE32(bytes, 20, c.indexSize);
        WriteFileBytes(dir.Path("game.pak"), bytes);
        PackLayout layout;
        bool read = false;
        EXPECT_EQ(Visited(dir.Path("game.pak"), &layout, &read).size(), c.records);
        EXPECT_TRUE(read);
        EXPECT_EQ(layout.indexInside, c.inside);
        EXPECT_EQ(layout.RecordCount(), c.records);
    }
}

TEST(PackIndexReaderTest, AFileShorterThanAHeaderHasNoLayout) {
    TempDir dir;
    WriteFileBytes(dir.Path("short.pak"), ToBytes("QVR001"));
    CFileHandle file;
    ASSERT_TRUE(file.OpenRead(dir.Path("short.pak").c_str()));
    PackLayout layout;
    EXPECT_FALSE(ReadPackLayout(file, file.GetLength(), &layout));
    EXPECT_FALSE(layout.headerRead);
    EXPECT_EQ(layout.fileLength, 6);
    EXPECT_EQ(layout.RecordCount(), 0u);
}

// The one case-folded lookup: the first record of a name wins, ASCII letters fold and nothing
// else does, a skipped record keeps its place, and the table grows past any first size.
TEST(FoldedNameTableTest, FindsTheFirstRecordOfEachFoldedName) {
    std::vector<std::string> names = {"Data\\Map.bin", "", "data\\map.BIN", "\x83\x41.txt", "\x83\x61.txt", "skip"};
    for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i));
    FoldedNameTable table;
    auto nameOf = [&](uint32_t record, std::string* name) {
        *name = names[record];
        return true;
    };
    std::vector<int64_t> earlier;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "skip") {
            table.Skip();
            earlier.push_back(-3);
        } else {
            earlier.push_back(table.Add(names[i], nameOf));
        }
    }
    EXPECT_EQ(earlier[0], -1);
    EXPECT_EQ(earlier[1], -1);
    EXPECT_EQ(earlier[2], 0) << "the second spelling names the first record";
    EXPECT_EQ(earlier[3], -1);
    EXPECT_EQ(earlier[4], 3) << "an ASCII letter folds even as the second byte of a double-byte character";
    for (const auto& [name, first] : std::vector<std::pair<std::string, int64_t>>{
             {"DATA\\MAP.BIN", 0}, {"", 1}, {"\x83\x41.TXT", 3}, {"\x83\x61.txt", 3}, {"\xA3\x41.txt", -1}, {"skip", -1},
             {"N299", 305}, {"n0", 6}, {"n300", -1}, {"data\\map.bi", -1}}) {
        EXPECT_EQ(table.Find(name, nameOf), first) << name;
    }
    auto unreadable = [](uint32_t, std::string*) { return false; };
    EXPECT_EQ(table.Find("n5", unreadable), FoldedNameTable::kUnreadable);
}

// Names that records share are kept once; names that overlap are each kept, up to a bound past
// which the index loads as one too large for the memory at hand.
TEST(PackFileNamesTest, KeptNamesAreBoundedWhateverTheRecordsPointAt) {
    struct Case {
        const char* what;
        uint32_t records;
        uint32_t step;  // between the names' offsets: 0 for one shared name
        bool whole;
    };
    TempDir dir;
    for (const Case& c : {Case{"one name shared by every record", 200000, 0, true},
                          Case{"overlapping names within the bound", 100000, 1, true},
                          Case{"overlapping names past the bound", 140000, 1, false}}) {
        SCOPED_TRACE(c.what);
        // Names of 256 bytes without a zero byte, at offset 24 + step * i: letters drawn at random
        // (a fixed sequence), so that no two overlapping names are alike.
        Bytes bytes = ToBytes("QVR001");
        bytes.resize(24);
        uint32_t namesAt = 24, namesSize = 256 + c.step * c.records;
        bytes.resize(namesAt + namesSize);
        uint32_t state = 12345;
        for (uint32_t i = 0; i < namesSize; ++i) {
            state = state * 1103515245u + 12345u;
            bytes[namesAt + i] = uint8_t('a' + (state >> 16) % 26);
        }
        uint32_t indexAt = uint32_t(bytes.size());
        for (uint32_t i = 0; i < c.records; ++i) {
            Bytes record = RecordBytes(namesAt + c.step * i, 256, 0, 24, 0);
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        PutLE32(bytes, 16, indexAt);
        PutLE32(bytes, 20, c.records * 20);
        WriteFileBytes(dir.Path("game.pak"), bytes);

        std::string last(reinterpret_cast<const char*>(&bytes[namesAt + c.step * (c.records - 1)]), 256);
        SetLastSystemError(0);
        CPackFile pack(dir.Path("game.pak").c_str());
        int32_t found = pack.FindPosition(last.c_str());
        EXPECT_EQ(pack.IsIndexWhole(), c.whole);
        if (c.whole) {
            EXPECT_EQ(pack.GetEntryCount(), int32_t(c.records));
            EXPECT_EQ(found, c.step ? int32_t(c.records - 1) : 0);
            EXPECT_EQ(pack.ItemName(int32_t(c.records - 1)), last);
        } else {
            EXPECT_EQ(found, -1);
            EXPECT_EQ(pack.GetEntryCount(), 0);
            EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_NOT_ENOUGH_MEMORY));
        }
    }
}

}  // namespace
