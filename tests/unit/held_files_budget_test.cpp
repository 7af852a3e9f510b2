// A set with more sources than the run holds open: the files beyond the budget are let go once
// checked and opened again where their bytes are used, and what is installed is still what was
// checked.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/run_control.h"
#include "engine/update_set_check.h"
#include "pack/pack_file.h"
#include "tests/support/delta_lines.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

namespace fs = std::filesystem;

class HeldFilesBudgetTest : public RunFixture {
  protected:
    uint32_t m_savedBudget = g_nHeldFilesBudget;
    void TearDown() override {
        g_nHeldFilesBudget = m_savedBudget;
        RunFixture::TearDown();
    }
    std::string EntryOf(const char* name) {
        CPackFile pack(Installed("game.pak").c_str());
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        return ReadEntry(pack, name, &bytes, &size)
                   ? std::string(reinterpret_cast<char*>(bytes.get()), size)
                   : "<none>";
    }
};

// Where the system shows its open descriptors (Linux, natively: under Wine "/proc" is the Unix
// side's, whose descriptors are Wine's own and no count of this program's handles), how many
// this process has.
int OpenDescriptors(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || !fs::exists("/proc/self/fd")) return -1;
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

TEST_F(HeldFilesBudgetTest, SourcesBeyondTheBudgetAreAppliedAsChecked) {
    g_nHeldFilesBudget = 3;
    const int kEach = 60;  // 180 sources, far beyond what stays open
    const int before = OpenDescriptors(root.path());
    for (bool summed : {true, false}) {
        SCOPED_TRACE(summed ? "with UpDate.sum" : "without UpDate.sum");
        EmptyFolders();
        PackBuilder game;
        std::string list;
        std::vector<std::string> names{"UpDate.lst"};
        for (int n = 0; n < kEach; ++n) {
            std::string k = std::to_string(n);
            Patch("c" + k + ".txt", "new c" + k);
            Install("r" + k + ".txt", "old r" + k);
            Patch("r" + k + ".txt", "new r" + k);
            game.Add("i" + k + ".bin", "old i" + k);
            Patch("i" + k + ".bin", "new i" + k);
            list += "C\tc" + k + ".txt\nR\tr" + k + ".txt\nI\tgame.pak\ti" + k + ".bin\n";
            for (const char* kind : {"c", "r"}) names.push_back(kind + k + ".txt");
            names.push_back("i" + k + ".bin");
        }
        WriteFileBytes(Installed("game.pak"), game.Build());
        WriteList(list);
        if (summed) Patch("UpDate.sum", SumOfPatched(names));

        ScriptedHost first(install);
        g_pRunHost = &first;
        g_nUpdatedCount = 0;
        int atTheEnd = -1;  // with everything the run still holds
        first.OnMessage(
            [&](const ScriptedHost::Message&) { atTheEnd = OpenDescriptors(root.path()); });
        EXPECT_EQ(RunWorker(), 1u) << (first.Messages().empty() ? "" : first.Messages()[0].text);
        if (before >= 0) {
            EXPECT_LT(atTheEnd - before, 40) << "the run held its sources open";
        }
        for (int n = 0; n < kEach; ++n) {
            std::string k = std::to_string(n);
            EXPECT_EQ(InstalledText("c" + k + ".txt"), "new c" + k);
            EXPECT_EQ(InstalledText("r" + k + ".txt"), "new r" + k);
            EXPECT_EQ(EntryOf(("i" + k + ".bin").c_str()), "new i" + k);
        }
        ScriptedHost again(install);
        g_pRunHost = &again;
        g_nUpdatedCount = 0;
        EXPECT_EQ(RunWorker(), 1u);
        ASSERT_EQ(again.Messages().size(), 1u);
        EXPECT_EQ(again.Messages()[0].text, kEndUpToDate);
    }
}

// A source let go after its check and changed before it is used (written over in place, or
// another file put in its name's place with the content checked): the same file is what was
// checked, with the content checked, or it is the damaged set, and nothing of it is installed.
// The first entry's guard meets its destination held by another program and asks; the source
// is changed at that question, after pass 1 let it go.
TEST_F(HeldFilesBudgetTest, ASourceChangedAfterItWasLetGoIsADamagedSet) {
    g_nHeldFilesBudget = 0;
    const std::string checked = "new r, as checked";
    const struct {
        const char* why;
        bool replaced;  // another file in its place, else written over in place
    } cases[] = {{"written over in place", false}, {"another file in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyFolders();
        Install("held.txt", "old held");
        Patch("held.txt", "new held");
        Install("r.txt", "old r");
        Patch("r.txt", checked);
        WriteList("R\theld.txt\nR\tr.txt\n");
        std::string lines = SumOfPatched({"UpDate.lst", "held.txt", "r.txt"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 2 SHA-256\r\n" + kProductLine + lines +
                                GuardLineOf("old held", "new held", "held.txt") +
                                GuardLineOf("old r", checked, "r.txt"));
        auto holder = std::make_shared<CFileHandle>();
        ASSERT_TRUE(holder->OpenWrite(Installed("held.txt").c_str()));
        ScriptedHost run(install);
        g_pRunHost = &run;
        run.OnMessage([&](const ScriptedHost::Message& m) {
            if (m.caption != "Copy File Access Error") return;
            if (c.replaced) {
                Patch("other.txt", checked);
                fs::remove(Patched("r.txt"));
                fs::rename(Patched("other.txt"), Patched("r.txt"));
            } else {
                WriteFileBytes(Patched("r.txt"), ToBytes("new r, not checked"));  // the same length
            }
            holder->Close();
            run.Answer(IDRETRY);
        });
        EXPECT_EQ(RunWorker(), 0u);
        holder->Close();
        ASSERT_FALSE(run.Messages().empty());
        EXPECT_EQ(
            run.Messages().back().text,
            "更新ファイル「r.txt」が壊れています。更新ファイルをもう一度ダウンロードしてください。"
            "更新処理を中止します。");
        EXPECT_EQ(InstalledText("r.txt"), "old r");
    }
}

}  // namespace
