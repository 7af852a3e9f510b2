// A process killed while pass 4 writes a guarded loose file. The guard lets a destination pass
// when it holds OLD's content or NEW's; a loose file is written in place, so a write cut inside
// leaves neither. The marker that the run keeps beside the file while it writes it then says
// that the file is this set's unfinished write. After every cut the guarded file holds its old or
// its new content or is so marked, and a second, complete run reaches the target. The same holds
// for more files than one group of writes in place, whose markers are made ahead and whose
// destinations are flushed together (engine/loose_file.h).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/loose_file.h"
#include "engine/product.h"
#include "fileio/file_handle.h"
#include "tests/posix/disk_cut_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_host.h"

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

    std::vector<std::string> names{"replace.txt"};

    // The set as make writes it: every file it reads summed, each replaced file guarded with
    // OLD's and NEW's digests.
    void Lay() {
        for (const std::string& folder : {root.Path("install"), root.Path("patch")}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::current_path(patch);
        Install("Setup.log", "F\tgame\r\n");
        std::string list;
        for (const std::string& name : names) {
            Install(name, oldR);
            Patch(name, newR);
            list += "R\t" + name + "\r\n";
        }
        WriteList(list);
        DigestFile sum;
        sum.product = kDefaultProduct;
        std::vector<std::string> summed{"UpDate.lst"};
        summed.insert(summed.end(), names.begin(), names.end());
        for (const std::string& name : summed) {
            DigestLine line;
            line.name = name;
            Digest(Patched(name), &line.size, line.sha256);
            sum.files.push_back(line);
        }
        for (const std::string& name : names) {
            GuardLine guard;
            guard.file = name;
            Digest(Installed(name), &guard.oldSize, guard.oldSha256);
            Digest(Patched(name), &guard.newSize, guard.newSha256);
            sum.guards.push_back(guard);
        }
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
        for (const std::string& name : names) {
            std::string left = Text(Installed(name));
            uint64_t newSize = 0;
            uint8_t newSha256[32];
            Digest(Patched(name), &newSize, newSha256);
            EXPECT_TRUE(left == oldR || left == newR || MarkedAsBeingWritten(Installed(name), newSha256, newSize))
                << cut << ": " << name << ": " << left.size() << " bytes, neither old nor new, and not marked";
        }
        EXPECT_EQ(Run(), 1u) << cut << ": " << lastMessage;
        for (const std::string& name : names) {
            EXPECT_TRUE(Text(Installed(name)) == newR) << cut << ": " << name << ": the rerun did not reach the target";
            EXPECT_FALSE(fs::exists(Installed(name) + kWritingMarkerSuffix)) << cut << ": " << name << ": the marker stayed";
        }
    });
    if (HasFailure()) return;
    EXPECT_GT(tornRuns, 0) << "some write was torn inside";
}

// Writes in place in groups of two, over five files: the markers of a group are made ahead of
// its first write, its files flushed together before their markers go. A cut at any write of
// that (dropped, or torn at its first boundary) leaves each file old, new or marked, and a
// complete run afterwards reaches the target with no marker left. Uncut, the group leaves no
// marker either, those made ahead included.
TEST_F(GuardedCrashTest, EveryCutAcrossGroupsOfWritesInPlaceLeavesEachFileOldNewOrMarked) {
    names = {"r0.txt", "r1.txt", "r2.txt", "r3.txt", "r4.txt"};
    uint64_t newSize = 0;
    uint8_t newSha256[32];
    auto writeInGroups = [&](bool whole) {
        ScriptedHost quiet(install);
        for (int i = 0; i < 8; ++i) quiet.Answer(IDCANCEL);  // past the cut, files may not open
        InPlaceWrites group(2);
        std::vector<InPlaceWrites::Planned> planned;
        for (const std::string& name : names) {
            InPlaceWrites::Planned write{Installed(name), {}, newSize};
            std::memcpy(write.digest, newSha256, sizeof write.digest);
            planned.push_back(write);
        }
        group.Plan(planned);
        for (const std::string& name : names) {
            LooseContent source(Patched(name));
            LooseOutcome outcome = ReplaceLooseFile(quiet, install, name, source.content, nullptr, newSha256, &group);
            if (whole) {
                EXPECT_EQ(outcome, LooseOutcome::Done) << name;
            }
            if (outcome != LooseOutcome::Done) break;
        }
        bool finished = group.Finish();
        if (whole) {
            EXPECT_TRUE(finished);
        }
    };
    Lay();
    Digest(Patched(names[0]), &newSize, newSha256);
    g_diskCut = DiskCut();
    writeInGroups(true);
    for (const std::string& name : names) {
        ASSERT_EQ(Text(Installed(name)), newR) << name;
        ASSERT_FALSE(fs::exists(Installed(name) + kWritingMarkerSuffix)) << name;
    }
    const int64_t writes = g_diskCut.writesSeen;
    ASSERT_GT(writes, int64_t(3 * names.size())) << "a marker, the file and the marker's removal each";
    for (int64_t k = 0; k < writes; ++k) {
        for (int boundary : {-1, 0}) {
            const std::string cut = "cut after " + std::to_string(k) + " writes, torn at " + std::to_string(boundary);
            Lay();
            g_diskCut = DiskCut();
            g_diskCut.writesBeforeCut = k;
            g_diskCut.tearAtBoundary = boundary;
            writeInGroups(false);
            g_diskCut = DiskCut();
            for (const std::string& name : names) {
                std::string left = Text(Installed(name));
                ASSERT_TRUE(left == oldR || left == newR || MarkedAsBeingWritten(Installed(name), newSha256, newSize))
                    << cut << ": " << name << ": " << left.size() << " bytes, neither old nor new, and not marked";
            }
            ASSERT_EQ(Run(), 1u) << cut << ": " << lastMessage;
            for (const std::string& name : names) {
                ASSERT_EQ(Text(Installed(name)), newR) << cut << ": " << name;
                ASSERT_FALSE(fs::exists(Installed(name) + kWritingMarkerSuffix)) << cut << ": " << name;
            }
        }
    }
}

}  // namespace
