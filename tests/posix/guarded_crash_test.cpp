// A process killed while pass 4 writes a guarded loose file. The guard lets a destination pass
// when it holds OLD's content or NEW's; a loose file is written in place, so a write cut inside
// leaves neither. The marker that the run keeps beside the file while it writes it then says
// that the file is this set's unfinished write. After every cut the guarded file holds its old or
// its new content or is so marked, and a second, complete run reaches the target.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/loose_file.h"
#include "engine/product.h"
#include "fileio/file_handle.h"
#include "tests/posix/disk_cut_fixture.h"

namespace fs = std::filesystem;

namespace {

class GuardedCrashTest : public DiskCutFixture {
protected:
    const std::string oldR = Content("old r", 3000);
    const std::string newR = Content("new r", 2600);

    static void Digest(const std::string& path, uint64_t* size, uint8_t* sha256) {
        CFileHandle file;
        ASSERT_TRUE(file.OpenRead(path.c_str())) << path;
        ASSERT_TRUE(DigestOfFile(file, size, sha256)) << path;
    }

    // The set as make writes it: every file it reads summed, the replaced file guarded with
    // OLD's and NEW's digests.
    void Lay() {
        for (const std::string& folder : {root.Path("install"), root.Path("patch")}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::current_path(patch);
        Install("Setup.log", "F\tgame\r\n");
        Install("replace.txt", oldR);
        Patch("replace.txt", newR);
        WriteList("R\treplace.txt\r\n");
        DigestFile sum;
        sum.product = kDefaultProduct;
        for (const char* name : {"UpDate.lst", "replace.txt"}) {
            DigestLine line;
            line.name = name;
            Digest(Patched(name), &line.size, line.sha256);
            sum.files.push_back(line);
        }
        GuardLine guard;
        guard.file = "replace.txt";
        Digest(Installed("replace.txt"), &guard.oldSize, guard.oldSha256);
        Digest(Patched("replace.txt"), &guard.newSize, guard.newSha256);
        sum.guards.push_back(guard);
        Patch("UpDate.sum", FormatDigestFile(sum));
    }

};

TEST_F(GuardedCrashTest, EveryCutLeavesTheFileOldOrNewAndARerunReachesTheTarget) {
    Lay();
    g_diskCut = DiskCut();
    ASSERT_EQ(Run(), 1u) << lastMessage;
    ASSERT_EQ(Text(Installed("replace.txt")), newR);
    const int64_t writes = g_diskCut.writesSeen;
    ASSERT_GT(writes, 1);

    int tornRuns = ForEachCut(writes, 3, false, [this] { Lay(); }, [&](const std::string& cut) {
        std::string left = Text(Installed("replace.txt"));
        uint64_t newSize = 0;
        uint8_t newSha256[32];
        Digest(Patched("replace.txt"), &newSize, newSha256);
        EXPECT_TRUE(left == oldR || left == newR || MarkedAsBeingWritten(Installed("replace.txt"), newSha256, newSize))
            << cut << ": " << left.size() << " bytes, neither old nor new, and not marked as being written";
        EXPECT_EQ(Run(), 1u) << cut << ": " << lastMessage;
        EXPECT_TRUE(Text(Installed("replace.txt")) == newR) << cut << ": the rerun did not reach the target";
        EXPECT_FALSE(fs::exists(Installed("replace.txt") + kWritingMarkerSuffix)) << cut << ": the marker stayed";
    });
    if (HasFailure()) return;
    EXPECT_GT(tornRuns, 0) << "some write was torn inside";
}

}  // namespace
