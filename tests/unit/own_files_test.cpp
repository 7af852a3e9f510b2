// The files that the run makes for itself beside its destinations (the marker of a write in
// place, a checked copy, a delta's rebuilt content, a pack's work file), against whatever
// somebody else put at their names first: a link to a file outside the install, a second name
// of such a file, a link that leads nowhere, a folder. The file outside is never written or
// removed, and the run either asks about the name, with nothing changed, or goes on with a file
// of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "engine/error_prompt.h"
#include "engine/run_control.h"
#include "platform/os_services.h"
#include "tests/support/delta_lines.h"
#include "tests/support/pack_builder.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

enum class Obstacle { LinkToOutside, SecondNameOfOutside, LinkToNowhere, Folder };

const char* NameOf(Obstacle o) {
    switch (o) {
        case Obstacle::LinkToOutside:
            return "a link to a file outside";
        case Obstacle::SecondNameOfOutside:
            return "a second name (hard link) of a file outside";
        case Obstacle::LinkToNowhere:
            return "a link that leads nowhere";
        case Obstacle::Folder:
            return "a folder";
    }
    return "";
}

class OwnFilesTest : public RunFixture {
  public:
    // For the scenarios' fixtures below.
    using RunFixture::Install;
    using RunFixture::Installed;
    using RunFixture::Patch;
    using RunFixture::Patched;
    using RunFixture::WriteList;

    const std::string kOutsideText = "outside, never to be touched";
    std::string Outside() const { return root.Path("outside.txt"); }

    // Puts the obstacle at the install's name; false where this system cannot make it (Wine
    // answers a symbolic link's creation without making one).
    bool Plant(Obstacle o, const std::string& name) {
        WriteFileBytes(Outside(), ToBytes(kOutsideText));
        std::string at = Installed(name);
        std::error_code error;
        switch (o) {
            case Obstacle::LinkToOutside:
                fs::create_symlink(Outside(), at, error);
                break;
            case Obstacle::SecondNameOfOutside:
                fs::create_hard_link(Outside(), at, error);
                break;
            case Obstacle::LinkToNowhere:
                fs::create_symlink(root.Path("nowhere.txt"), at, error);
                break;
            case Obstacle::Folder:
                fs::create_directories(at, error);
                break;
        }
        return !error && fs::symlink_status(at).type() != fs::file_type::not_found;
    }

    void ExpectOutsideUntouched() {
        ASSERT_TRUE(FileExistsOnDisk(Outside()));
        Bytes b = ReadFileBytes(Outside());
        EXPECT_EQ(std::string(b.begin(), b.end()), kOutsideText);
        EXPECT_FALSE(fs::exists(root.Path("nowhere.txt")));
    }

    std::string Prompt(const char* caption, const std::string& name, uint32_t code) {
        return std::string(caption) + "|" +
               FileErrorPromptText((install + name).c_str(), code, SystemErrorText(code));
    }

    // The set's "UpDate.sum": format 3 with the product line, the files given and guard lines.
    void SumWith(const Strings& files, const std::string& guards) {
        std::string lines = SumOfPatched(files);
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + guards);
    }
};

struct Scenario {
    const char* what;
    std::string ownName;  // the run's own file that the scenario makes
    const char* caption;  // of the prompt about it
    std::string changed;  // the destination that the run writes
    std::function<void(OwnFilesTest&)> lay;
};

std::string LongText(const char* line, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += line + std::to_string(n * 7919 % 1000) + "\n";
    return text;
}

const std::string kOldExe = LongText("exe line ", 400);
const std::string kNewExe = kOldExe.substr(0, 900) + "patched" + kOldExe.substr(1200);
const std::string kOldEntry = LongText("entry ", 300);
const std::string kNewEntry = "header;" + kOldEntry.substr(700) + kOldEntry.substr(0, 650);

std::vector<Scenario> Scenarios() {
    return {
        {"the marker of a write in place", "readme.txt~UpDate.writing", "Copy File Access Error",
         "readme.txt",
         [](OwnFilesTest& t) {
             t.Install("readme.txt", "old readme");
             t.Patch("readme.txt", "new readme");
             t.WriteList("R\treadme.txt\n");
             t.SumWith({"UpDate.lst", "readme.txt"}, "");
         }},
        {"a loose delta's rebuilt content", "game.exe~UpDate.new", "Copy File Access Error",
         "game.exe",
         [](OwnFilesTest& t) {
             t.Install("game.exe", kOldExe);
             t.Patch("game.exe", DeltaOf(kOldExe, kNewExe));
             t.WriteList("D\tgame.exe\n");
             t.SumWith({"UpDate.lst", "game.exe"}, GuardLineOf(kOldExe, kNewExe, "game.exe"));
         }},
        {"a pack delta's rebuilt content", "game.pak~UpDate.new", "Update File Access Error",
         "game.pak",
         [](OwnFilesTest& t) {
             WriteFileBytes(t.Installed("game.pak"), PackBuilder().Add("a", kOldEntry, 7).Build());
             WriteFileBytes(t.Patched("src.pak"),
                            PackBuilder().Add("a", DeltaOf(kOldEntry, kNewEntry)).Build());
             t.WriteList("P\tsrc.pak\nJ\tgame.pak\ta\nP\n");
             t.SumWith({"UpDate.lst", "src.pak"}, GuardLineOf(kOldEntry, kNewEntry, "game.pak a"));
         }},
        {"a pack's compaction work file", "game.pak~UpDate.compact", "Update File Access Error",
         "game.pak",
         [](OwnFilesTest& t) {
             Bytes dead = PackBuilder().Add("a.txt", "old a").Build();
             dead.resize(dead.size() + 4000,
                         'D');  // more dead bytes than live: rewritten compactly first
             WriteFileBytes(t.Installed("game.pak"), dead);
             t.Patch("a.txt", "new a");
             t.WriteList("I\tgame.pak\ta.txt\n");
         }},
    };
}

TEST_F(OwnFilesTest, WhatStandsAtTheRunsOwnNamesIsNeverWrittenThroughOrRemoved) {
    const Obstacle obstacles[] = {Obstacle::LinkToOutside, Obstacle::SecondNameOfOutside,
                                  Obstacle::LinkToNowhere, Obstacle::Folder};
    for (const Scenario& s : Scenarios()) {
        for (Obstacle o : obstacles) {
            SCOPED_TRACE(std::string(s.what) + ", " + NameOf(o));
            EmptyFolders();
            s.lay(*this);
            if (!Plant(o, s.ownName)) {
                std::cout << "  not made here: " << NameOf(o) << "\n";
                continue;
            }
            Bytes destinationBefore = ReadFileBytes(Installed(s.changed));
            ScriptedHost fresh(install);
            g_pRunHost = &fresh;
            g_nUpdatedCount = 0;
            fresh.Answer(IDCANCEL);
            uint32_t exit = RunWorker();
            Strings boxes;
            for (const auto& m : fresh.Messages()) boxes.push_back(m.caption + "|" + m.text);
            ExpectOutsideUntouched();
            EXPECT_NE(fs::symlink_status(Installed(s.ownName)).type(), fs::file_type::not_found)
                << "what stood at the name is left as it was";
            ASSERT_FALSE(boxes.empty());
            // Asked about before any change, or (where the system shows no link that leads
            // nowhere) when the writer meets it.
            EXPECT_EQ(exit, 0u);
            uint32_t code = boxes[0].find("errorcode:50\n") != std::string::npos
                                ? ERROR_FILE_EXISTS
                                : ERROR_ACCESS_DENIED;
            EXPECT_EQ(boxes[0], Prompt(s.caption, s.ownName, code));
            EXPECT_EQ(boxes.back(), std::string(kStopCaption) + "|" + kStopCancelled);
            if (code == ERROR_ACCESS_DENIED) {
                EXPECT_TRUE(ReadFileBytes(Installed(s.changed)) == destinationBefore);
            }

            // Once the player has taken it away, the same set goes through.
            fs::remove_all(Installed(s.ownName));
            ScriptedHost after(install);
            g_pRunHost = &after;
            EXPECT_EQ(RunWorker(), 1u)
                << (after.Messages().empty() ? "" : after.Messages()[0].text);
            EXPECT_FALSE(fs::exists(Installed(s.ownName)));
            ExpectOutsideUntouched();
        }
    }
}

// An install that is up to date already, with links and second names at the names of the run's
// own files beside its destination: the run changes nothing and removes none of them.
TEST_F(OwnFilesTest, AnUpToDateInstallLeavesWhatOthersPutBeside) {
    Install("readme.txt", "new readme");
    Patch("readme.txt", "new readme");
    WriteList("R\treadme.txt\n");
    SumWith({"UpDate.lst", "readme.txt"}, GuardLineOf("old readme", "new readme", "readme.txt"));
    for (Obstacle o : {Obstacle::LinkToOutside, Obstacle::SecondNameOfOutside}) {
        SCOPED_TRACE(NameOf(o));
        bool planted = true;
        for (const char* name : {"readme.txt~UpDate.writing", "readme.txt~UpDate.new"}) {
            fs::remove(Installed(name));
            planted = Plant(o, name) && planted;
        }
        if (!planted) {
            std::cout << "  not made here: " << NameOf(o) << "\n";
            continue;
        }
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        g_nUpdatedCount = 0;
        EXPECT_EQ(RunWorker(), 1u);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_EQ(fresh.Messages()[0].text, kEndUpToDate);
        ExpectOutsideUntouched();
        for (const char* name : {"readme.txt~UpDate.writing", "readme.txt~UpDate.new"})
            EXPECT_NE(fs::symlink_status(Installed(name)).type(), fs::file_type::not_found) << name;
    }
}

// A file of the run's own that an earlier, stopped run left is the run's to replace: the rerun
// goes on without a question and leaves none of them behind.
TEST_F(OwnFilesTest, AnEarlierRunsOwnFilesAreReplaced) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        EmptyFolders();
        s.lay(*this);
        WriteFileBytes(Installed(s.ownName), ToBytes("left by a run that was stopped"));
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        g_nUpdatedCount = 0;
        EXPECT_EQ(RunWorker(), 1u) << (fresh.Messages().empty() ? "" : fresh.Messages()[0].text);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_EQ(fresh.Messages()[0].text, kEndChanged);
        EXPECT_FALSE(fs::exists(Installed(s.ownName)));
    }
}

}  // namespace
