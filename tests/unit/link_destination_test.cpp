// A destination that is a link: every entry kind writes the file where the link leads and leaves
// the link in place; a link that leads nowhere is no file to create.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "engine/error_prompt.h"
#include "engine/run_control.h"
#include "pack/pack_file.h"
#include "platform/os_services.h"
#include "tests/support/delta_lines.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

namespace fs = std::filesystem;

class LinkDestinationTest : public RunFixture {
  protected:
    // A link at the install's name to target (relative to the install folder); false where this
    // system makes none (Wine answers the call without making one).
    bool LinkAt(const std::string& name, const std::string& target) {
        std::error_code error;
        fs::create_symlink(target, Installed(name), error);
        return !error && fs::is_symlink(Installed(name));
    }
    std::string EntryOf(const std::string& pack, const char* name) {
        CPackFile file(Installed(pack).c_str());
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        return ReadEntry(file, name, &bytes, &size)
                   ? std::string(reinterpret_cast<char*>(bytes.get()), size)
                   : "<none>";
    }
};

std::string Lines(const char* line, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += line + std::to_string(n * 7919 % 1000) + "\n";
    return text;
}

TEST_F(LinkDestinationTest, EveryKindWritesWhereTheLinkLeadsAndKeepsTheLink) {
    const std::string oldFile = Lines("line ", 300);
    const std::string newFile = oldFile.substr(0, 700) + "patched" + oldFile.substr(900);
    const struct {
        const char* list;
        const char* linked;  // the destination, a link to "real-" + its name
        bool pack;
    } cases[] = {
        {"C\tfile.txt\n", "file.txt", false},
        {"R\tfile.txt\n", "file.txt", false},
        {"D\tfile.txt\n", "file.txt", false},
        {"I\tgame.pak\ta\n", "game.pak", true},
        {"P\tsrc.pak\nJ\tgame.pak\ta\nP\n", "game.pak", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EmptyFolders();
        const std::string real = std::string("real-") + c.linked;
        if (c.pack) {
            WriteFileBytes(Installed(real), PackBuilder().Add("a", oldFile, 7).Build());
        } else {
            Install(real, oldFile);
        }
        if (!LinkAt(c.linked, real)) {
            std::cout << "  no symbolic links here\n";
            return;
        }
        bool delta = c.list[0] == 'D' || c.list[0] == 'P';
        Patch("file.txt", delta ? DeltaOf(oldFile, newFile) : newFile);
        Patch("a", newFile);
        WriteFileBytes(Patched("src.pak"),
                       PackBuilder().Add("a", DeltaOf(oldFile, newFile)).Build());
        WriteList(c.list);
        std::string lines = SumOfPatched({"UpDate.lst", "file.txt", "a", "src.pak"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines +
                                GuardLineOf(oldFile, newFile, c.pack ? "game.pak a" : "file.txt"));
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        g_nUpdatedCount = 0;
        EXPECT_EQ(RunWorker(), 1u) << (fresh.Messages().empty() ? "" : fresh.Messages()[0].text);
        EXPECT_TRUE(fs::is_symlink(Installed(c.linked))) << "the link was replaced";
        EXPECT_TRUE((c.pack ? EntryOf(real, "a") : InstalledText(real)) == newFile)
            << "the file it leads to is old";
        EXPECT_FALSE(fs::exists(Installed(std::string(c.linked) + "~UpDate.new")));
    }
}

// A destination whose link leads out of the install folder is never written: Update.exe runs as
// administrator, and whoever can write into the game folder could point a name anywhere. It is
// asked about before the first write, and refused by the writer too when the link is put in
// place after that check.
TEST_F(LinkDestinationTest, ALinkOutOfTheInstallIsNeverWrittenThrough) {
    const std::string outside = root.Path("outside.txt");
    const std::string kept = "outside, never to be touched";
    const struct {
        const char* list;
        const char* linked;
    } cases[] = {
        {"C\tfile.txt\n", "file.txt"},
        {"R\tfile.txt\n", "file.txt"},
        {"I\tgame.pak\ta\n", "game.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        fs::remove_all(root.Path("install"));
        fs::create_directories(root.Path("install"));
        WriteFileBytes(outside, c.linked[0] == 'g' ? PackBuilder().Add("a", "old a").Build()
                                                   : ToBytes("old file"));
        Bytes before = ReadFileBytes(outside);
        if (!LinkAt(c.linked, outside)) {
            std::cout << "  no symbolic links here\n";
            return;
        }
        Patch("file.txt", "new file");
        Patch("a", "new a");
        WriteList(c.list);
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        fresh.Answer(IDCANCEL);
        EXPECT_EQ(RunWorker(), 0u);
        ASSERT_FALSE(fresh.Messages().empty());
        EXPECT_NE(fresh.Messages()[0].text.find("\nerrorcode:5\n"), std::string::npos)
            << fresh.Messages()[0].text;
        EXPECT_TRUE(ReadFileBytes(outside) == before);
    }

    // Swapped for such a link after the check before the first write, while it asks about
    // another destination that a game holds: the writer refuses it.
    fs::remove_all(root.Path("install"));
    fs::create_directories(root.Path("install"));
    WriteFileBytes(outside, ToBytes(kept));
    Install("file.txt", "old file");
    Install("held.txt", "old held");
    Patch("file.txt", "new file");
    Patch("held.txt", "new held");
    WriteList("R\tfile.txt\nR\theld.txt\n");
    g_pRunHost = &host;
    auto holder = std::make_shared<CFileHandle>();
    ASSERT_TRUE(holder->OpenWrite(Installed("held.txt").c_str()));
    bool swapped = false;
    host.OnMessage([&](const ScriptedHost::Message& m) {
        if (swapped || m.caption != "Copy File Access Error") return;
        swapped = true;
        fs::remove(Installed("file.txt"));
        LinkAt("file.txt", outside);
        holder->Close();
        host.Answer(IDRETRY);   // the held file: it opens now
        host.Answer(IDCANCEL);  // the writer's refusal of the link
    });
    EXPECT_EQ(RunWorker(), 0u);
    holder->Close();
    ASSERT_GE(host.Messages().size(), 2u);
    EXPECT_EQ(host.Messages()[1].text,
              FileErrorPromptText(Installed("file.txt").c_str(), ERROR_ACCESS_DENIED,
                                  SystemErrorText(ERROR_ACCESS_DENIED)));
    Bytes after = ReadFileBytes(outside);
    EXPECT_EQ(std::string(after.begin(), after.end()), kept);
}

// A C entry whose new file's name is a link that leads nowhere: creating it would make a file
// where the link leads, maybe outside the install. It is asked about before any change.
TEST_F(LinkDestinationTest, ALinkThatLeadsNowhereIsNoFileToCreate) {
    Install("r.txt", "old r");
    Patch("r.txt", "new r");
    Patch("new.txt", "new file");
    WriteList("R\tr.txt\nC\tnew.txt\n");
    if (!LinkAt("new.txt", root.Path("elsewhere.txt"))) {
        std::cout << "  no symbolic links here\n";
        return;
    }
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages()[0].text,
              FileErrorPromptText(Installed("new.txt").c_str(), ERROR_ACCESS_DENIED,
                                  SystemErrorText(ERROR_ACCESS_DENIED)));
    EXPECT_FALSE(fs::exists(root.Path("elsewhere.txt")));
    EXPECT_EQ(InstalledText("r.txt"), "old r");
}

}  // namespace
