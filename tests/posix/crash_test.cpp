// A process killed at any moment of an update: the run is cut after its k-th write, for every
// k, and also inside that write at a sector boundary, through the POSIX layer's disk seam.
// After every cut each pack reads soundly with each entry old or new, and a second, complete
// run reaches the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "tests/posix/disk_cut_fixture.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

// The size of the entry added to other.pak, whose index the add then moves after it: 800 puts
// it at 1748, where the record of "d", repointed later on its own, has its dataOffset and
// dataSize inside one sector; 1088 puts it at 2036, where they lie across the boundary at 2048,
// so that a repoint written in place could land half.
// The dead bytes left after game.pak's index: 3000 outweigh its live ones, so that the run
// first rewrites it compactly.
struct Layout {
    size_t zSize;
    size_t deadInGame;
};
class CrashTest : public DiskCutFixture, public ::testing::WithParamInterface<Layout> {
protected:
    const Entries oldGame = {{"a", Content("old a", 700)}, {"b", Content("old b", 40)}, {"c", "old c"}};
    const Entries oldOther = {{"d", Content("old d", 900)}};
    // What the update makes of them: repoints and adds into two packs.
    const Entries newGame = {{"a", Content("new a", 1300)}, {"b", Content("old b", 40)}, {"c", "old c"},
                             {"x", Content("new x", 1100)}, {"y", "new y"}};
    const Entries newOther = {{"d", Content("new d", 600)}, {"z", Content("new z", GetParam().zSize)}};

    static Bytes Pack(const Entries& entries) {
        PackBuilder builder;
        for (const auto& [name, content] : entries) builder.Add(name, content, 7);
        return builder.Build();
    }
    // A fresh install and patch folder.
    void Lay() {
        for (const std::string& folder : {root.Path("install"), root.Path("patch")}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::current_path(patch);  // the update set is the current folder
        Put(Installed("Setup.log"), "F\tgame\r\n");
        Put(Installed("replace.txt"), Content("old r", 1000));
        Bytes game = Pack(oldGame);
        game.resize(game.size() + GetParam().deadInGame, 'J');
        WriteFileBytes(Installed("game.pak"), game);
        WriteFileBytes(Installed("other.pak"), Pack(oldOther));
        Put(Patched("new.txt"), Content("new file", 1500));
        Put(Patched("replace.txt"), Content("new r", 1200));
        PackBuilder source;
        source.Add("a", newGame.at("a")).Add("x", newGame.at("x")).Add("z", newOther.at("z"));
        WriteFileBytes(Patched("src.pak"), source.Build());
        Put(Patched("y"), newGame.at("y"));
        Put(Patched("d"), newOther.at("d"));
        Put(Patched("b"), newGame.at("b"));  // already in the pack: nothing to do
        WriteList("C\tnew.txt\nR\treplace.txt\nP\tsrc.pak\nI\tgame.pak\ta\nI\tgame.pak\tx\nI\tother.pak\tz\n"
                  "P\nI\tgame.pak\ty\nI\tother.pak\td\nI\tgame.pak\tb\n");
    }

    // The pack reads soundly and each entry holds its old or its new content; an added entry
    // may be missing yet.
    void ExpectSound(const std::string& path, const Entries& before, const Entries& after, const std::string& cut) {
        CPackFile pack(path.c_str());
        for (const auto& [name, content] : after) {
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t size = 0;
            bool found = ReadEntry(pack, name.c_str(), &bytes, &size);
            std::string got = found ? std::string(reinterpret_cast<char*>(bytes.get()), size) : "<none>";
            auto old = before.find(name);
            if (old == before.end()) {
                EXPECT_TRUE(got == "<none>" || got == content) << cut << " " << path << " " << name;
            } else {
                EXPECT_TRUE(got == old->second || got == content) << cut << " " << path << " " << name << ": " << got.substr(0, 20);
            }
        }
    }
    void ExpectTarget(const std::string& path, const Entries& target, const std::string& cut) {
        CPackFile pack(path.c_str());
        for (const auto& [name, content] : target) {
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t size = 0;
            ASSERT_TRUE(ReadEntry(pack, name.c_str(), &bytes, &size)) << cut << " " << name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size), content) << cut << " " << name;
        }
        ReadEntry(pack, "", nullptr, nullptr);
        EXPECT_EQ(pack.GetEntryCount(), int32_t(target.size())) << cut << " no entry twice";
    }
};

TEST_P(CrashTest, EveryCutReadsSoundlyAndARerunReachesTheTarget) {
    Lay();
    g_diskCut = DiskCut();
    ASSERT_EQ(Run(), 1u) << lastMessage;
    const int64_t writes = g_diskCut.writesSeen;
    if (GetParam().deadInGame > 0) {
        EXPECT_EQ(Text(Installed("game.pak")).find("JJJJ"), std::string::npos) << "the dead bytes are gone";
        EXPECT_FALSE(fs::exists(Installed("game.pak~UpDate.compact")));
    }
    ASSERT_GT(writes, 10);
    const std::string target = Content("new file", 1500);
    const std::string created = "F\t" + install + "new.txt\r\n";

    int tornRuns = ForEachCut(writes, 3, true, [this] { Lay(); }, [&](const std::string& cut) {
        ExpectSound(Installed("game.pak"), oldGame, newGame, cut);
        ExpectSound(Installed("other.pak"), oldOther, newOther, cut);

        EXPECT_EQ(Run(), 1u) << cut << ": " << lastMessage;
        EXPECT_EQ(Text(Installed("new.txt")), target) << cut;
        EXPECT_EQ(Text(Installed("replace.txt")), Content("new r", 1200)) << cut;
        ExpectTarget(Installed("game.pak"), newGame, cut);
        ExpectTarget(Installed("other.pak"), newOther, cut);
        std::string log = Text(Installed("Setup.log"));
        // The file that the update created is listed exactly once, also after a cut between
        // the create and its line, or inside the line.
        EXPECT_EQ(log, "F\tgame\r\n" + created) << cut;
    });
    if (HasFailure()) return;
    EXPECT_GT(tornRuns, 0) << "some write was torn inside";
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashTest,
                         ::testing::Values(Layout{800, 0}, Layout{1088, 0}, Layout{800, 3000}));

}  // namespace
