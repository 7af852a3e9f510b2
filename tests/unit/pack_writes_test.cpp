// Pack writes of a whole run: adds share one new index with room after it, repoints write 8
// bytes in place, a pack changed by someone else is read afresh, and nothing passes the size
// limits. Every expected byte is worked out here from the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/run_control.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "platform/last_error.h"
#include "platform/write_watch.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"

namespace {

void Append(Bytes& file, const std::string& bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }
void Append(Bytes& file, const Bytes& bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }

// Appends a name with its zero byte and then content; returns where name and content begin.
std::pair<uint32_t, uint32_t> AppendEntry(Bytes& file, const std::string& name, const std::string& content) {
    uint32_t nameAt = uint32_t(file.size());
    Append(file, name);
    file.push_back(0);
    uint32_t dataAt = uint32_t(file.size());
    Append(file, content);
    return {nameAt, dataAt};
}

class PackWritesTest : public RunFixture {
protected:
    PackBuilder game;
    Bytes original;
    std::string pack;

    void SetUp() override {
        RunFixture::SetUp();
        game.Add("a", "old a", 0x11111111).Add("b", "old b", 0x22222222);
        original = game.Build();
        pack = Installed("game.pak");
        WriteFileBytes(pack, original);
    }
    void Source(const std::string& name, const std::string& content) {
        WriteFileBytes(Patched(name), ToBytes(content));
    }
    // The two records of the built pack as they are.
    Bytes OldRecords() {
        Bytes records;
        for (size_t i = 0; i < 2; ++i) {
            const auto& p = game.placed[i];
            Append(records, RecordBytes(p.nameOffset, p.nameLength, p.dataOffset, p.dataSize,
                                        game.entries[i].reserved));
        }
        return records;
    }
};

// Three adds: the first appends the index with room for two more; the later ones append only
// name and content, fill the room and grow indexSize by 20.
TEST_F(PackWritesTest, AddsOfOneRunShareOneIndex) {
    Source("x", "xx");
    Source("y", "yyy");
    Source("z", "zzzz");
    PackUpdates run;
    run.CountCommitsIn(&g_nUpdatedCount);
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("x").content, "x", 2));
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("y").content, "y", 1));
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("z").content, "z", 0));

    Bytes expected = original;
    auto [xName, xData] = AppendEntry(expected, "x", "xx");
    uint32_t indexAt = uint32_t(expected.size());
    Append(expected, OldRecords());
    Append(expected, RecordBytes(xName, 2, xData, 2, 0));
    expected.resize(expected.size() + 40, 0);  // room for two
    auto [yName, yData] = AppendEntry(expected, "y", "yyy");
    auto [zName, zData] = AppendEntry(expected, "z", "zzzz");
    Bytes y = RecordBytes(yName, 2, yData, 3, 0), z = RecordBytes(zName, 2, zData, 4, 0);
    std::copy(y.begin(), y.end(), expected.begin() + indexAt + 60);
    std::copy(z.begin(), z.end(), expected.begin() + indexAt + 80);
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 100);
    EXPECT_EQ(ReadFileBytes(pack), expected);
    EXPECT_EQ(g_nUpdatedCount, 3u);

    CPackFile reader(pack.c_str());
    EXPECT_EQ(reader.GetEntryCount(), 0);
    EXPECT_TRUE(ReadEntry(reader, "z", nullptr, nullptr));
    EXPECT_EQ(reader.GetEntryCount(), 5) << "the room is not referenced";
}

// Through the run: a repoint and an add into one pack committed together through a new index
// with room for the two I entries after them, a repoint in place into a second pack, an
// identical entry, and an add into the room; a second run changes nothing.
TEST_F(PackWritesTest, RunWithRepointsAddsIdenticalAndTwoPacks) {
    PackBuilder other;
    other.Add("c", "old c");
    Bytes otherOriginal = other.Build();
    WriteFileBytes(Installed("other.pak"), otherOriginal);
    Source("a", "new a");
    Source("b", "old b");
    Source("n1", "one");
    Source("n2", "two");
    Source("o", "other new");
    WriteList("I\tgame.pak\ta\nI\tgame.pak\tn1\nI\tother.pak\to\tc\nI\tgame.pak\tb\nI\tgame.pak\tn2\n");
    ASSERT_EQ(RunWorker(), 1u);
    EXPECT_EQ(g_nUpdatedCount, 4u);

    // "a" and "n1" form one batch: the add needs an index, which carries the repoint too, and
    // the old index stays as it was.
    Bytes expected = original;
    uint32_t aAt = uint32_t(expected.size());
    Append(expected, "new a");
    auto [n1Name, n1Data] = AppendEntry(expected, "n1", "one");
    uint32_t indexAt = uint32_t(expected.size());
    Bytes records = OldRecords();
    PutLE32(records, 8, aAt);
    PutLE32(records, 12, 5);
    Append(expected, records);
    Append(expected, RecordBytes(n1Name, 3, n1Data, 3, 0));
    expected.resize(expected.size() + 40, 0);  // room for "b" and "n2"; "b" needs none
    auto [n2Name, n2Data] = AppendEntry(expected, "n2", "two");
    Bytes n2 = RecordBytes(n2Name, 3, n2Data, 3, 0);
    std::copy(n2.begin(), n2.end(), expected.begin() + indexAt + 60);
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 80);
    EXPECT_EQ(ReadFileBytes(pack), expected);

    Bytes otherExpected = otherOriginal;
    uint32_t oAt = uint32_t(otherExpected.size());
    Append(otherExpected, "other new");
    PutLE32(otherExpected, other.indexOffset + 8, oAt);
    PutLE32(otherExpected, other.indexOffset + 12, 9);
    EXPECT_EQ(ReadFileBytes(Installed("other.pak")), otherExpected);

    ScriptedHost again(install);
    g_pRunHost = &again;
    g_nUpdatedCount = 0;
    ASSERT_EQ(RunWorker(), 1u);
    EXPECT_EQ(g_nUpdatedCount, 0u);
    EXPECT_EQ(ReadFileBytes(pack), expected);
}

// Someone else changes the pack between two entries: the run reads it afresh and the next add
// appends a whole new index, with room for the entries still ahead.
TEST_F(PackWritesTest, PackChangedBetweenEntriesIsReadAfresh) {
    Source("x", "xx");
    Source("y", "yyy");
    Source("z", "zzzz");
    PackUpdates run;
    run.CountCommitsIn(&g_nUpdatedCount);
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("x").content, "x", 2));
    Bytes changed = ReadFileBytes(pack);
    Append(changed, "someone else");
    WriteFileBytes(pack, changed);
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("y").content, "y", 1));
    ASSERT_TRUE(UpdateAndCommit(run, pack.c_str(), LooseContent("z").content, "z", 0));

    Bytes expected = changed;
    uint32_t firstIndex = uint32_t(original.size()) + 2 + 2;  // after "x", its zero and "xx"
    auto [yName, yData] = AppendEntry(expected, "y", "yyy");
    uint32_t indexAt = uint32_t(expected.size());
    Bytes records = OldRecords();
    uint32_t xName = uint32_t(original.size()), xData = xName + 2;
    Append(records, RecordBytes(xName, 2, xData, 2, 0));
    Append(expected, records);
    Append(expected, RecordBytes(yName, 2, yData, 3, 0));
    expected.resize(expected.size() + 20, 0);  // room for "z"
    auto [zName, zData] = AppendEntry(expected, "z", "zzzz");
    Bytes z = RecordBytes(zName, 2, zData, 4, 0);
    std::copy(z.begin(), z.end(), expected.begin() + indexAt + 80);
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 100);
    EXPECT_EQ(ReadFileBytes(pack), expected);
    EXPECT_EQ(GetLE32(changed, 16), firstIndex) << "the first add's index, now dead";
}

// Nothing is appended when a name, content or index would lie at 2 GiB or beyond. The pack
// is sparse: its index at the start, its length at or just below the limit.
TEST_F(PackWritesTest, SizeLimitIsCheckedBeforeAnythingIsAppended) {
    const uint64_t limit = uint64_t{1} << 31;
    Source("small", "s");
    struct Case {
        uint64_t length;
        const char* entry;
        bool written;
    };
    const Case cases[] = {
        {limit, "a", false},        // the content would start at 2 GiB
        {limit, "new", false},      // the name would
        {limit - 5, "new", false},  // "new", its zero and "s" fit, the index would be at 2 GiB
        {limit - 5, "a", true},     // a repoint needs no index
    };
    for (const Case& c : cases) {
        WriteFileBytes(pack, original);
        std::filesystem::resize_file(pack, c.length);
        SetLastSystemError(0);
        EXPECT_EQ(UpdatePackEntry(pack.c_str(), "small", c.entry), c.written) << c.length << c.entry;
        if (c.written) continue;
        EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_FILE_TOO_LARGE)) << c.length << c.entry;
        EXPECT_EQ(std::filesystem::file_size(pack), c.length) << c.length << c.entry;
    }
}

}  // namespace

namespace {

// One batch of two repoints. When the record of "b" has its dataOffset and dataSize inside one
// sector, both are written in place after the flush; when they lie across a 512-byte boundary,
// the batch commits through a new index instead, and the old index stays as it was.
TEST(PackBatchTest, RepointsInPlaceOrThroughANewIndexWhenARecordCrossesASector) {
    struct Case {
        size_t aSize;  // puts the index, and so the record of "b", where the case needs it
        bool crosses;
    };
    // The index lies at 24 + 2 + aSize + 2 + 5; b's fields at indexOffset + 28.
    const Case cases[] = {{5, false}, {447, true}, {445, true}, {453, false}};
    for (const Case& c : cases) {
        TempDir dir;
        PackBuilder game;
        game.Add("a", std::string(c.aSize, 'o'), 0x11).Add("b", "old b", 0x22);
        Bytes original = game.Build();
        uint32_t bFields = game.indexOffset + 28;
        ASSERT_EQ(bFields / 512 != (bFields + 7) / 512, c.crosses) << c.aSize;
        std::string pack = dir.Path("game.pak");
        WriteFileBytes(pack, original);
        WriteFileBytes(dir.Path("na"), ToBytes("new a"));
        WriteFileBytes(dir.Path("nb"), ToBytes("new bb"));
        g_nUpdatedCount = 0;

        PackUpdates run;
        run.CountCommitsIn(&g_nUpdatedCount);
        LooseContent na(dir.Path("na")), nb(dir.Path("nb"));
        ASSERT_TRUE(run.Append(pack.c_str(), na.content, "a", 1));
        ASSERT_TRUE(run.Append(pack.c_str(), nb.content, "B", 0));
        EXPECT_EQ(run.PendingEntries(), 2u);
        EXPECT_EQ(g_nUpdatedCount, 0u) << "nothing counts before the commit";
        ASSERT_TRUE(run.Commit());
        EXPECT_EQ(g_nUpdatedCount, 2u);

        Bytes expected = original;
        uint32_t aAt = uint32_t(expected.size());
        Append(expected, "new a");
        uint32_t bAt = uint32_t(expected.size());
        Append(expected, "new bb");
        Bytes records(original.begin() + game.indexOffset, original.end());
        PutLE32(records, 8, aAt);
        PutLE32(records, 12, 5);
        PutLE32(records, 28, bAt);
        PutLE32(records, 32, 6);
        if (c.crosses) {
            uint32_t indexAt = uint32_t(expected.size());
            Append(expected, records);
            PutLE32(expected, 16, indexAt);
        } else {
            std::copy(records.begin(), records.end(), expected.begin() + game.indexOffset);
        }
        EXPECT_EQ(ReadFileBytes(pack), expected) << c.aSize;
    }
}

// A failing entry in the middle of a batch: the entries before it are committed (and counted,
// and shown on the bar) before its prompt; Cancel stops the run with them in place.
TEST_F(PackWritesTest, BatchCutByAPromptInTheMiddle) {
    Source("a", "new a");
    Source("n1", "one");
    Source("n2", "two");
    Source("w", "w");
    // A second pack that another program takes once the run has begun to write: only its
    // entry's write finds that.
    WriteFileBytes(Installed("other.pak"), PackBuilder().Add("x", "x").Build());
    WriteList("I\tgame.pak\ta\nI\tgame.pak\tn1\nN\nI\tother.pak\tw\nI\tgame.pak\tn2\n");
    static CFileHandle other;
    static std::string otherPath;
    otherPath = Installed("other.pak");
    g_pfnWatchWrite = [](WriteWatch what, const char*) {
        if (what != WriteWatch::Opened || other.IsOpen()) return;
        g_pfnWatchWrite = nullptr;
        EXPECT_TRUE(other.OpenWrite(otherPath.c_str()));
    };
    Bytes atPrompt;
    uint32_t countAtPrompt = 0;
    host.OnMessage([&](const ScriptedHost::Message&) {
        atPrompt = ReadFileBytes(pack);
        countAtPrompt = g_nUpdatedCount;
    });
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    g_pfnWatchWrite = nullptr;
    other.Close();

    Bytes expected = original;
    uint32_t aAt = uint32_t(expected.size());
    Append(expected, "new a");
    auto [n1Name, n1Data] = AppendEntry(expected, "n1", "one");
    uint32_t indexAt = uint32_t(expected.size());
    Bytes records = OldRecords();
    PutLE32(records, 8, aAt);
    PutLE32(records, 12, 5);
    Append(expected, records);
    Append(expected, RecordBytes(n1Name, 3, n1Data, 3, 0));
    expected.resize(expected.size() + 20, 0);  // room for "n2"
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 60);
    EXPECT_EQ(atPrompt, expected);
    EXPECT_EQ(countAtPrompt, 2u);
    EXPECT_EQ(ReadFileBytes(pack), expected);
    std::vector<std::string> calls = host.Calls();
    auto box = std::find(calls.begin(), calls.end(), "box Update File Access Error");
    ASSERT_NE(box, calls.end());
    EXPECT_EQ(*(box - 1), "pos 3400") << "the bar shows the committed entries and the N after them";
    EXPECT_EQ(Boxes().back(), std::string(kStopCaption) + "|" + kStopCancelled);
}

}  // namespace

namespace {

// A pack with more dead bytes than live ones is rewritten before the run's first write into
// it: records in order with their name bytes and reserved fields, header bytes 6 to 15, and a
// content shared by two records still shared; then the entries are applied to the new file.
// A second run finds nothing to do and leaves the pack alone.
TEST_F(RunFixture, PackWithMoreDeadThanLiveIsCompactedBeforeTheFirstWrite) {
    PackBuilder game;
    game.Add("a", "AAAA", 7).Add("b", "BBBB").Add("c", "CC");
    Bytes file = game.Build();
    PutLE32(file, game.indexOffset + 20 + 8, game.placed[0].dataOffset);  // b shares a's content
    file.resize(file.size() + 200, 'J');                                  // dead: BBBB and these
    std::string pack = Installed("game.pak");
    WriteFileBytes(pack, file);
    Patch("na", "new a");
    Patch("nd", "dd");
    Patch("c", "CC");
    WriteList("I\tgame.pak\tc\nI\tgame.pak\tna\ta\nI\tgame.pak\tnd\td\n");
    ASSERT_EQ(RunWorker(), 1u);

    // The compact file as laid out here: header, then each record's name and (unless shared)
    // content in record order, then the index.
    Bytes expected(file.begin(), file.begin() + 16);
    expected.resize(24, 0);
    Bytes records;
    auto put = [&](const std::string& bytes) {
        uint32_t at = uint32_t(expected.size());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        return at;
    };
    uint32_t aName = put(std::string("a\0", 2)), aData = put("AAAA");
    uint32_t bName = put(std::string("b\0", 2));
    uint32_t cName = put(std::string("c\0", 2)), cData = put("CC");
    uint32_t indexAt = uint32_t(expected.size());
    Bytes aRecord = RecordBytes(aName, 2, aData, 4, 7);
    Append(expected, aRecord);
    Append(expected, RecordBytes(bName, 2, aData, 4, 0));
    Append(expected, RecordBytes(cName, 2, cData, 2, 0));
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 60);
    // Then the batch of the repoint and the add, committed through a new index.
    uint32_t newA = put("new a");
    uint32_t dName = put(std::string("d\0", 2)), dData = put("dd");
    Bytes index(expected.begin() + indexAt, expected.begin() + indexAt + 60);
    PutLE32(index, 8, newA);
    PutLE32(index, 12, 5);
    Append(index, RecordBytes(dName, 2, dData, 2, 0));
    uint32_t newIndexAt = uint32_t(expected.size());
    Append(expected, index);
    PutLE32(expected, 16, newIndexAt);
    PutLE32(expected, 20, 80);
    EXPECT_EQ(ReadFileBytes(pack), expected);
    EXPECT_EQ(g_nUpdatedCount, 2u);
    EXPECT_FALSE(std::filesystem::exists(pack + "~UpDate.compact"));

    ScriptedHost again(install);
    g_pRunHost = &again;
    g_nUpdatedCount = 0;
    ASSERT_EQ(RunWorker(), 1u);
    EXPECT_EQ(g_nUpdatedCount, 0u);
    EXPECT_EQ(ReadFileBytes(pack), expected);
}

}  // namespace

namespace {

// Two batches into one pack with a C entry between them: the first add leaves room for the
// second, which fills it. The loose file the C entry writes is no pack and has nothing to do
// with game.pak; whatever its length, the pack ends the same, the second add in the room. One
// case gives the loose file the pack's very length after the first batch.
TEST_F(PackWritesTest, AnUnrelatedLooseFileOfThePacksLengthLeavesTheRoomToTheNextBatch) {
    Source("x", "xx");
    Source("y", "yyy");
    // After the first batch: "x", its zero, "xx", the index of three records and room for one.
    const size_t afterFirstBatch = original.size() + 4 + 3 * 20 + 20;
    const struct {
        const char* what;
        size_t fillerLength;
    } cases[] = {
        {"one byte longer than the pack", afterFirstBatch + 1},
        {"as long as the pack", afterFirstBatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(pack, original);
        std::filesystem::remove(Installed("filler.txt"));
        Patch("filler.txt", std::string(c.fillerLength, 'f'));
        WriteList("I\tgame.pak\tx\nC\tfiller.txt\nI\tgame.pak\ty\n");
        ScriptedHost run(install);
        g_pRunHost = &run;
        g_nUpdatedCount = 0;
        ASSERT_EQ(RunWorker(), 1u);
        EXPECT_EQ(g_nUpdatedCount, 3u);
        EXPECT_EQ(std::filesystem::file_size(Installed("filler.txt")), c.fillerLength);

        Bytes expected = original;
        auto [xName, xData] = AppendEntry(expected, "x", "xx");
        uint32_t indexAt = uint32_t(expected.size());
        Append(expected, OldRecords());
        Append(expected, RecordBytes(xName, 2, xData, 2, 0));
        expected.resize(expected.size() + 20, 0);  // room for "y"
        ASSERT_EQ(expected.size(), afterFirstBatch);
        auto [yName, yData] = AppendEntry(expected, "y", "yyy");
        Bytes y = RecordBytes(yName, 2, yData, 3, 0);
        std::copy(y.begin(), y.end(), expected.begin() + indexAt + 60);
        PutLE32(expected, 16, indexAt);
        PutLE32(expected, 20, 80);
        Bytes after = ReadFileBytes(pack);
        EXPECT_EQ(after.size(), expected.size()) << "the second add did not fill the room left for it";
        EXPECT_EQ(after, expected);
    }
}

}  // namespace
