// A full disk, made with a file size limit: writes past it stop short (EFBIG).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "engine/error_prompt.h"
#include "engine/run_control.h"
#include "pack/pack_entry_update.h"
#include "platform/os_services.h"
#include "tests/support/run_fixture.h"
#include "tests/support/pack_entry_access.h"
#include "pack/pack_file.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_files.h"

namespace {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved;
};

class ShortWriteTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string packPath = dir.Path("game.pak");
    std::string sourcePath = dir.Path("source.bin");
    PackBuilder builder;
    Bytes original;

    void SetUp() override {
        g_nUpdatedCount = 0;
        builder.Add("one", "1111");
        original = builder.Build();
        WriteFileBytes(packPath, original);
        WriteFileBytes(sourcePath, Bytes(100, 'n'));
    }

    // A failed attempt leaves the pack as it was: nothing appended, nothing changed.
    void ExpectIndexUnchanged() {
        EXPECT_EQ(ReadFileBytes(packPath), original);
        EXPECT_EQ(g_nUpdatedCount, 0u);
    }
};

TEST_F(ShortWriteTest, CutContentIsNeverRecorded) {
    struct Case {
        const char* entry;
        size_t room;  // bytes the disk takes beyond the pack
    };
    // Repoint: the content is cut. Add: the name, the content or the new index is cut.
    for (const Case& c : {Case{"one", 50}, Case{"new", 2}, Case{"new", 50}, Case{"new", 110}}) {
        WriteFileBytes(packPath, original);
        {
            FileSizeLimit limit(original.size() + c.room);
            EXPECT_FALSE(UpdatePackEntry(packPath.c_str(), sourcePath.c_str(), c.entry))
                << c.entry << " " << c.room;
        }
        ExpectIndexUnchanged();
    }
}

TEST_F(ShortWriteTest, CutIndexOfAnAddLeavesTheHeader) {
    CPackFile pack(packPath.c_str());
    FileSizeLimit limit(original.size() + 30);
    EXPECT_FALSE(AddEntry(pack, 0, 1, 0, 0));
    EXPECT_FALSE(pack.IsIndexLoaded());
}

// A loose file larger than the chunk over a smaller one, with the disk full before its end: the
// file first gets its new length, that fails, its old length and content stay, and the prompt
// tells the disk is full. With room on the disk the same entry then goes through.
class LooseFullDiskTest : public RunFixture {};

TEST_F(LooseFullDiskTest, FileLargerThanTheChunkOnAFullDisk) {
    Bytes old(1u << 20, 'o');
    Bytes incoming(3u << 20, 'n');
    incoming[(3u << 20) - 1] = 'e';
    WriteFileBytes(Installed("video.bin"), old);
    WriteFileBytes(Patched("video.bin"), incoming);
    WriteList("R\tvideo.bin\n");
    host.Answer(IDCANCEL);
    {
        FileSizeLimit limit(2u << 20);
        EXPECT_EQ(RunWorker(), 0u);
    }
    ASSERT_EQ(host.Messages().size(), 2u);
    std::string full = install + "video.bin";
    EXPECT_EQ(host.Messages()[0].text, FileErrorPromptText(full.c_str(), ERROR_DISK_FULL, SystemErrorText(ERROR_DISK_FULL)));
    EXPECT_EQ(ReadFileBytes(Installed("video.bin")), old) << "old length and content";

    ScriptedHost again(install);
    g_pRunHost = &again;
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(ReadFileBytes(Installed("video.bin")), incoming);
}

}  // namespace
