// A process killed at any moment of an update with deltas: a loose file rebuilt beside itself
// and moved over, a pack entry rebuilt and appended. The run is cut after its k-th write (and
// inside it at a sector boundary); after every cut the file and the entry are old or new, never
// half rebuilt, and a second, complete run reaches the target and leaves none of its own files.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/pack_file.h"
#include "tests/support/delta_lines.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/posix/disk_cut_fixture.h"
#include "tests/support/signed_set.h"

namespace fs = std::filesystem;

namespace {

// Content that does not repeat within a few KiB, so that a delta of it is not trivially small.
std::string VariedContent(const std::string& tag, size_t size) {
    std::string content;
    for (int n = 0; content.size() < size; ++n) content += tag + std::to_string(n * 7919 % 1000) + ";";
    content.resize(size);
    return content;
}

class DeltaCrashTest : public DiskCutFixture {
protected:
    const std::string oldExe = VariedContent("exe", 3000), newExe = VariedContent("exe", 1000) + "patched" + VariedContent("exe", 2500);
    const std::string oldA = VariedContent("entry", 2000), newA = VariedContent("entry", 2600) + "more";

    std::string Entry(const char* name) {
        CPackFile pack(Installed("game.pak").c_str());
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        if (!ReadEntry(pack, name, &bytes, &size)) return "<none>";
        return std::string(reinterpret_cast<char*>(bytes.get()), size);
    }

    void Lay() {
        for (const std::string& folder : {root.Path("install"), root.Path("patch")}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::current_path(patch);
        Put(Installed("Setup.log"), "F\tgame\r\n");
        Put(Installed("game.exe"), oldExe);
        WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a", oldA, 7).Add("b", "b", 7).Build());
        Put(Patched("game.exe"), DeltaOf(oldExe, newExe));
        WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", DeltaOf(oldA, newA)).Build());
        WriteList("D\tgame.exe\nP\tsrc.pak\nJ\tgame.pak\ta\nP\n");
        std::string lines = SumOfPatched({"UpDate.lst", "game.exe", "src.pak"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Put(Patched("UpDate.sum"), "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + GuardLineOf(oldExe, newExe, "game.exe") +
                                       GuardLineOf(oldA, newA, "game.pak a"));
    }

};

TEST_F(DeltaCrashTest, EveryCutLeavesOldOrNewAndARerunFinishes) {
    Lay();
    g_diskCut = DiskCut();
    ASSERT_EQ(Run(), 1u) << lastMessage;
    const int64_t writes = g_diskCut.writesSeen;
    ASSERT_EQ(Text(Installed("game.exe")), newExe);
    ASSERT_EQ(Entry("a"), newA);
    ASSERT_GT(writes, 4);
    ForEachCut(writes, 2, false, [this] { Lay(); }, [&](const std::string& cut) {
        std::string exe = Text(Installed("game.exe")), a = Entry("a");
        EXPECT_TRUE(exe == oldExe || exe == newExe) << cut;
        EXPECT_TRUE(a == oldA || a == newA) << cut;
        EXPECT_EQ(Entry("b"), "b") << cut;

        EXPECT_EQ(Run(), 1u) << cut << ": " << lastMessage;
        EXPECT_EQ(Text(Installed("game.exe")), newExe) << cut;
        EXPECT_EQ(Entry("a"), newA) << cut;
        for (const auto& file : fs::directory_iterator(root.Path("install")))
            EXPECT_EQ(file.path().filename().string().find("~UpDate"), std::string::npos) << cut << " " << file.path();
    });
}

}  // namespace
