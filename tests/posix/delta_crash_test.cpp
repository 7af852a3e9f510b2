// A process killed at any moment of an update with deltas: a loose file rebuilt beside itself
// and moved over, a pack entry rebuilt and appended. The run is cut after its k-th write (and
// inside it at a sector boundary); after every cut the file and the entry are old or new, never
// half rebuilt, and a second, complete run reaches the target and leaves none of its own files.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/run_control.h"
#include "pack/pack_file.h"
#include "platform/delta.h"
#include "platform/disk_cut_posix.h"
#include "platform/crypto.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace fs = std::filesystem;

namespace {

std::string Content(const std::string& tag, size_t size) {
    std::string content;
    for (int n = 0; content.size() < size; ++n) content += tag + std::to_string(n * 7919 % 1000) + ";";
    content.resize(size);
    return content;
}

std::string Hex(const std::string& bytes) {
    Sha256 hash;
    uint8_t digest[32];
    hash.Update(bytes.data(), bytes.size());
    hash.Finish(digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) text += std::string{kDigits[b >> 4], kDigits[b & 15]};
    return text;
}

std::string Delta(const std::string& base, const std::string& target) {
    std::string delta;
    MakeDelta(reinterpret_cast<const uint8_t*>(base.data()), base.size(), reinterpret_cast<const uint8_t*>(target.data()),
              target.size(), &delta);
    return delta;
}

class DeltaCrashTest : public RunFixture {
protected:
    const std::string oldExe = Content("exe", 3000), newExe = Content("exe", 1000) + "patched" + Content("exe", 2500);
    const std::string oldA = Content("entry", 2000), newA = Content("entry", 2600) + "more";

    void Put(const std::string& path, const std::string& text) { WriteFileBytes(path, ToBytes(text)); }
    std::string Text(const std::string& path) {
        Bytes b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }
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
        Put(Patched("game.exe"), Delta(oldExe, newExe));
        WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", Delta(oldA, newA)).Build());
        WriteList("D\tgame.exe\nP\tsrc.pak\nJ\tgame.pak\ta\nP\n");
        std::string lines = SumOfPatched({"UpDate.lst", "game.exe", "src.pak"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Put(Patched("UpDate.sum"), "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + "guard " + Hex(oldExe) + " " +
                                       std::to_string(oldExe.size()) + " " + Hex(newExe) + " " +
                                       std::to_string(newExe.size()) + " game.exe\r\nguard " + Hex(oldA) + " " +
                                       std::to_string(oldA.size()) + " " + Hex(newA) + " " + std::to_string(newA.size()) +
                                       " game.pak a\r\n");
    }

    std::string lastMessage;
    uint32_t Run() {
        ScriptedHost run(install);
        for (int i = 0; i < 8; ++i) run.Answer(IDCANCEL);
        g_pRunHost = &run;
        g_nUpdatedCount = 0;
        uint32_t result = RunWorker();
        g_pRunHost = &host;
        lastMessage = run.Messages().empty() ? "" : run.Messages().front().text;
        return result;
    }
    void TearDown() override {
        g_diskCut = DiskCut();
        RunFixture::TearDown();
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
    for (int64_t k = 0; k < writes; ++k) {
        for (int tear = -1; tear < 2; ++tear) {
            std::string cut = "cut after " + std::to_string(k) + " writes, tear " + std::to_string(tear);
            Lay();
            g_diskCut = DiskCut();
            g_diskCut.writesBeforeCut = k;
            g_diskCut.tearAtBoundary = tear;
            Run();
            bool torn = g_diskCut.torn;
            g_diskCut = DiskCut();
            if (tear >= 0 && !torn) break;
            std::string exe = Text(Installed("game.exe")), a = Entry("a");
            EXPECT_TRUE(exe == oldExe || exe == newExe) << cut;
            EXPECT_TRUE(a == oldA || a == newA) << cut;
            EXPECT_EQ(Entry("b"), "b") << cut;

            EXPECT_EQ(Run(), 1u) << cut << ": " << lastMessage;
            EXPECT_EQ(Text(Installed("game.exe")), newExe) << cut;
            EXPECT_EQ(Entry("a"), newA) << cut;
            for (const auto& file : fs::directory_iterator(root.Path("install")))
                EXPECT_EQ(file.path().filename().string().find("~UpDate"), std::string::npos) << cut << " " << file.path();
            if (HasFailure()) return;
        }
    }
}

}  // namespace
