/*
 * Runs UpdatePackEntry against a small two-entry pack in a temporary folder and compares the whole
 * file byte for byte. The fixture writes the pack, Update puts the wanted content into a source
 * file and makes the call, and Repointed works out the bytes that a changed entry must leave.
 * Found entries get new content at the pack's end and a patched record, while missing ones bring a
 * new index too. The counter is shared by a test's calls and must match the commits.
 */
#include "pack/pack_entry_update.h"

#include <gtest/gtest.h>

#include "fileio/file_handle.h"
#include "pack/pack_file.h"
#include "platform/last_error.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/test_files.h"

namespace {

class PackEntryUpdateTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string packPath = dir.Path("game.pak");
    std::string sourcePath = dir.Path("source.bin");
    PackBuilder builder;
    Bytes original;
    uint32_t updated = 0;  // entries committed

    void SetUp() override {
        builder.Add("stay", "unchanged", 0x11111111).Add("Data\\Map.bin", "old map", 0x22222222);
        original = builder.Build();
        WriteFileBytes(packPath, original);
    }
    // Replaces the source file at each call but never resets the counter, so several updates in
    // one test add up.
    bool Update(const std::string& content, const char* entry) {
        WriteFileBytes(sourcePath, ToBytes(content));
        return UpdatePackEntry(packPath.c_str(), sourcePath.c_str(), entry, &updated);
    }

    // The pack as a repoint of record i to content appended at the end must leave it.
    Bytes Repointed(const Bytes& before, uint32_t record, const std::string& content) {
        // Holds only while the index is where the builder put it, so not after an add. The old
        // content stays in the file as unused bytes.
        Bytes expected = before;
        PutLE32(expected, builder.indexOffset + 20 * record + 8, uint32_t(before.size()));
        PutLE32(expected, builder.indexOffset + 20 * record + 12, uint32_t(content.size()));
        expected.insert(expected.end(), content.begin(), content.end());
        return expected;
    }
};

TEST_F(PackEntryUpdateTest, EqualContentLeavesThePackUnopenedForWriting) {
    CFileHandle reader;  // a writer could not open the pack while this is held
    ASSERT_TRUE(reader.OpenRead(packPath.c_str()));
    EXPECT_TRUE(Update("old map", "DATA\\MAP.BIN"));
    EXPECT_EQ(updated, 0u);
    EXPECT_EQ(ReadFileBytes(packPath), original);
}

TEST_F(PackEntryUpdateTest, ChangedContentRepointsTheFoundRecord) {
    struct Case {
        const char* entry;
        std::string content;
    };
    // Pack and counter are restored for each case because the expected bytes start from the
    // original. Empty content for an existing entry is still a repoint: its size becomes 0 and its
    // offset the old end of the pack.
    for (const Case& c : {Case{"Data\\Map.bin", "new map!"}, Case{"data\\MAP.BIN", "other case"},
                          Case{"Data\\Map.bin", ""}}) {
        WriteFileBytes(packPath, original);
        updated = 0;
        EXPECT_TRUE(Update(c.content, c.entry)) << c.entry;
        EXPECT_EQ(ReadFileBytes(packPath), Repointed(original, 1, c.content)) << c.entry;
        EXPECT_EQ(updated, 1u);
    }
}

TEST_F(PackEntryUpdateTest, MissingEntryIsAddedWithNameContentAndNewIndex) {
    ASSERT_TRUE(Update("brand new", "Sound\\Bgm01.ogg"));
    std::string name = "Sound\\Bgm01.ogg";
    Bytes expected = original;
    uint32_t nameAt = uint32_t(expected.size());
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(0);
    uint32_t dataAt = uint32_t(expected.size());
    for (char ch : std::string("brand new")) expected.push_back(uint8_t(ch));
    uint32_t indexAt = uint32_t(expected.size());
    // The two old records (40 bytes) are copied behind the new content, and the old index stays
    // where it was, no longer pointed to.
    expected.insert(expected.end(), original.begin() + builder.indexOffset,
                    original.begin() + builder.indexOffset + 40);
    Bytes added = RecordBytes(nameAt, uint32_t(name.size() + 1), dataAt, 9, 0);
    expected.insert(expected.end(), added.begin(), added.end());
    PutLE32(expected, 16, indexAt);
    // Three records of 20 bytes each.
    PutLE32(expected, 20, 60);

    Bytes after = ReadFileBytes(packPath);
    // Growth here is 15 name bytes, their zero, 9 content bytes and 60 index bytes, 85 in all.
    EXPECT_EQ(after.size(), original.size() + name.size() + 1 + 9 + 20 * 3);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(updated, 1u);
}

TEST_F(PackEntryUpdateTest, EmptyContentForMissingEntryWritesNothing) {
    // Success without a commit, unlike empty content for an entry that exists.
    EXPECT_TRUE(Update("", "nothing.txt"));
    EXPECT_EQ(ReadFileBytes(packPath), original);
    EXPECT_EQ(updated, 0u);
}

TEST_F(PackEntryUpdateTest, RunningTheSameUpdateTwiceChangesNothingTheSecondTime) {
    ASSERT_TRUE(Update("new map", "Data\\Map.bin"));
    ASSERT_TRUE(Update("added", "added.txt"));
    Bytes afterFirst = ReadFileBytes(packPath);
    // The add has moved the index, so this round must find both entries through the new one and
    // see equal content.
    ASSERT_TRUE(Update("new map", "Data\\Map.bin"));
    ASSERT_TRUE(Update("added", "added.txt"));
    EXPECT_EQ(ReadFileBytes(packPath), afterFirst);
    EXPECT_EQ(updated, 2u);
}

TEST_F(PackEntryUpdateTest, FailuresLeaveThePackAsItWas) {
    std::string missingPack = dir.Path("missing.pak");
    EXPECT_FALSE(UpdatePackEntry(missingPack.c_str(), sourcePath.c_str(), "x", &updated));
    EXPECT_FALSE(FileExistsOnDisk(missingPack)) << "a missing pack is never created";

    std::string noSource = dir.Path("nosource.bin");
    // Cleared first, so that the code checked below can come only from this call.
    SetLastSystemError(0);
    EXPECT_FALSE(UpdatePackEntry(packPath.c_str(), noSource.c_str(), "stay", &updated));
    EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

    {
        // The content differs here, so the update needs write access, which the held reader
        // denies.
        CFileHandle reader;
        ASSERT_TRUE(reader.OpenRead(packPath.c_str()));
        SetLastSystemError(0);
        EXPECT_FALSE(Update("changed", "stay"));
        EXPECT_EQ(GetLastSystemError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadFileBytes(packPath), original);
    EXPECT_EQ(updated, 0u);
}

TEST_F(PackEntryUpdateTest, RecordWithUnreadableContentIsRepointedNotDuplicated) {
    Bytes damaged = original;
    // The second record's content offset. Its name still reads, so the entry is found and counts
    // as changed; adding it again would leave two records of one name.
    PutLE32(damaged, builder.indexOffset + 20 + 8, 0x7FFFFF00);  // content far past the end
    WriteFileBytes(packPath, damaged);
    ASSERT_TRUE(Update("repaired", "data\\map.bin"));
    EXPECT_EQ(ReadFileBytes(packPath), Repointed(damaged, 1, "repaired"));
    EXPECT_EQ(updated, 1u);
}

}  // namespace
