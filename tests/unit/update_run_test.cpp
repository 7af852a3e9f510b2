#include <gtest/gtest.h>

#include <sstream>

#include <functional>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/error_prompt.h"
#include "engine/run_control.h"
#include "engine/update_list.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "platform/os_services.h"
#include "tests/support/pack_builder.h"
#include "tests/support/delta_lines.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

using Strings = std::vector<std::string>;

std::string Box(const char* caption, const std::string& text) { return std::string(caption) + "|" + text; }

class UpdateRunTest : public RunFixture {
protected:
    // Every file of the install folder with its content, to show that nothing changed.
    Strings Snapshot() {
        Strings files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path("install"))) {
            if (!entry.is_regular_file()) continue;
            Bytes b = ReadFileBytes(entry.path().string());
            files.push_back(entry.path().string() + "=" + std::string(b.begin(), b.end()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // The same update run again, as a new program run: nothing changes, and it says so.
    void ExpectRerunChangesNothing() {
        ScriptedHost again(install);
        g_pRunHost = &again;
        g_nUpdatedCount = 0;
        Strings before = Snapshot();
        EXPECT_EQ(RunWorker(), 1u);
        EXPECT_EQ(again.Messages().back().text, kEndUpToDate);
        EXPECT_EQ(Snapshot(), before);
    }
    std::string EntryText(const char* name) {
        CPackFile pack(Installed("game.pak").c_str());
        std::unique_ptr<uint8_t[]> content;
        uint32_t size = 0;
        if (!ReadEntry(pack, name, &content, &size)) return "<none>";
        return std::string(reinterpret_cast<char*>(content.get()), size);
    }
    std::string PromptText(const std::string& name, uint32_t code) {
        return FileErrorPromptText((install + name).c_str(), code, SystemErrorText(code));
    }
};

// Positions go out when they change, at most one every 15 ms, and always at the end of each
// pass: one entry gives exactly the thousands; three entries give each pass's last position,
// and whatever else they give is a position of the run, in order.
TEST_F(UpdateRunTest, ProgressOfOneAndOfThreeEntries) {
    struct Case {
        std::string list;
        std::vector<int> always;    // sent whatever the timing
        std::vector<int> possible;  // every position the run has
    };
    for (const Case& c : {Case{"E\n", {0, 1000, 2000, 3000, 4000}, {0, 1000, 2000, 3000, 4000}},
                          Case{"E\nN\nE\n", {0, 666, 1666, 2666, 3666, 4000},
                               {0, 333, 666, 1000, 1333, 1666, 2000, 2333, 2666, 3000, 3333, 3666, 4000}}}) {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        WriteList(c.list);
        EXPECT_EQ(RunWorker(), 1u);
        std::vector<int> sent = fresh.Positions();
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << c.list;
        EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << c.list << ": no position twice";
        for (int p : c.always) EXPECT_NE(std::find(sent.begin(), sent.end(), p), sent.end()) << c.list << p;
        for (int p : sent) EXPECT_NE(std::find(c.possible.begin(), c.possible.end(), p), c.possible.end()) << p;
        Strings calls = fresh.Calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(Strings(calls.begin(), calls.begin() + 4),
                  (Strings{"folder", "range 0 4000", "pos 0", "step 1"}));
        EXPECT_EQ(Strings(calls.end() - 2, calls.end()), (Strings{std::string("box ") + kEndCaption, "close"}));
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_TRUE(fresh.Messages()[0].ownedByDialog);
        EXPECT_EQ(fresh.Messages()[0].style, unsigned(MB_OK));
        EXPECT_EQ(fresh.Messages()[0].text, kEndUpToDate);
        EXPECT_FALSE(g_bRunning);
    }
}

// 5,000 entries send a few hundred positions, not 20,000; a prompt still shows exactly the
// position of the entry before it.
TEST_F(UpdateRunTest, ALongListSendsFewPositions) {
    std::string list;
    for (int i = 0; i < 4999; ++i) list += "E\n";
    Patch("new.txt", "new");
    Install("new.txt", "old");
    WriteList(list + "R\tnew.txt\n");
    // A source that another program holds is asked about in pass 1, at its entry.
    CFileHandle lock;
    ASSERT_TRUE(lock.OpenWrite(Patched("new.txt").c_str()));
    std::vector<int> atPrompt;
    host.OnMessage([&](const ScriptedHost::Message&) { atPrompt = host.Positions(); });
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_FALSE(atPrompt.empty());
    EXPECT_EQ(atPrompt.back(), int((1000.0 / 5000) * 4998)) << "the entry before the prompt's";
    EXPECT_LT(host.Positions().size(), 1000u);
}

// The decisions of the check before the first write are made as pass 3 goes over the entries:
// a large destination read for its equality moves the bar from the position before its entry
// towards the entry's own, rather than holding it still until the comparison is done.
TEST_F(UpdateRunTest, TheBarMovesWhileTheCheckReadsALargeDestination) {
    const int64_t kLarge = int64_t(1) << 29;  // sparse: read at memory speed, still a good part of a second
    for (const std::string& path : {Patched("large.bin"), Installed("large.bin")}) {
        CFileHandle file;
        ASSERT_TRUE(file.OpenWrite(path.c_str()));
        ASSERT_TRUE(file.SetLength(kLarge));
    }
    {
        // Equal up to the last byte: the whole of both is read.
        CFileHandle source;
        ASSERT_TRUE(source.OpenWrite(Patched("large.bin").c_str()));
        ASSERT_EQ(source.WriteAt(kLarge - 1, "x", 1), 1u);
    }
    Patch("held.txt", "new");
    Install("held.txt", "old");
    WriteList("R\tlarge.bin\nR\theld.txt\n");
    // The second destination is held: the check asks about it, and Cancel stops the run there.
    CFileHandle lock;
    ASSERT_TRUE(lock.OpenWrite(Installed("held.txt").c_str()));
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    std::vector<int> sent = host.Positions();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](int at) { return at > 1500 && at < 2000; }))
        << "no position inside the large destination's entry of pass 3";
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(Boxes().back(), Box(kStopCaption, kStopCancelled));
    EXPECT_EQ(std::filesystem::file_size(Installed("large.bin")), uint64_t(kLarge));
    lock.Close();
    EXPECT_EQ(InstalledText("held.txt"), "old");
}

// Every failed check stops the run before anything in the install folder is touched.
TEST_F(UpdateRunTest, FailedChecksStopWithNothingChanged) {
    struct Case {
        const char* what;
        std::string list;
        const char* stop;
        int shown;  // the position the bar shows at the stop (-1: none was ever set)
    };
    const Case cases[] = {
        {"no entry", "x\n", kStopList, -1},
        {"source missing", "C\tnew.txt\nC\tmissing.txt\n", kStopSource, 0},
        {"source wildcard matches nothing", "C\tnew.txt\nC\tno*.bin\n", kStopSource, 0},
        {"destination missing", "C\tnew.txt\nR\tabsent.txt\n", kStopDestination, 1000},
        {"pack missing", "C\tnew.txt\nI\tabsent.pak\tnew.txt\n", kStopDestination, 1000},
        {"pack without signature", "C\tnew.txt\nI\tshort.pak\tnew.txt\n", kStopDamaged, 2000},
        {"checks on again in pass 3", "I\tplain.pak\tnew.txt\nN\n", kStopDamaged, 1500},
    };
    Patch("new.txt", "new");
    Patch("absent.txt", "a");
    Install("short.pak", "QVR00");
    Install("plain.pak", "QVR002 and more");
    Install("keep.txt", "old");
    Strings before = Snapshot();
    for (const Case& c : cases) {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        WriteList(c.list);
        EXPECT_EQ(RunWorker(), 0u) << c.what;
        ASSERT_EQ(fresh.Messages().size(), 1u) << c.what;
        EXPECT_EQ(fresh.Messages()[0].text, c.stop) << c.what;
        EXPECT_EQ(fresh.Messages()[0].caption, kStopCaption);
        EXPECT_EQ(fresh.Messages()[0].style, unsigned(MB_ICONWARNING));
        EXPECT_TRUE(fresh.Closed());
        std::vector<int> sent = fresh.Positions();
        EXPECT_EQ(sent.empty() ? -1 : sent.back(), c.shown) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
}

// A list with deltas (D, J) applies only with their records in "UpDate.sum" format 3: without
// them the set stops before any change as a damaged set.
TEST_F(UpdateRunTest, DeltaEntriesWithoutTheirRecordsStopBeforeAnyChange) {
    const std::string damagedSum =
        "更新ファイル「UpDate.sum」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";
    const std::string sha(64, 'a');
    const std::string guard = "guard " + sha + " 3 " + sha + " 3 old.txt\r\n";
    const struct {
        const char* what;
        std::string list;
        int sumFormat;  // 0: the set has no "UpDate.sum"
    } cases[] = {
        {"a loose delta without \"UpDate.sum\"", "C\tnew.txt\nD\told.txt\n", 0},
        {"a pack delta without \"UpDate.sum\"", "J\tgame.pak\tnew.txt\n", 0},
        {"a loose delta guarded in format 2", "D\told.txt\n", 2},
    };
    Patch("new.txt", "new");
    Patch("old.txt", "delta bytes");
    Install("old.txt", "old");
    Strings before = Snapshot();
    for (const auto& c : cases) {
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        WriteList(c.list);
        std::filesystem::remove(Patched("UpDate.sum"));
        if (c.sumFormat != 0) {
            // The file lines of format 1, under the header and product of the case's format.
            std::string lines = SumOfPatched({"UpDate.lst", "old.txt"});
            lines = lines.substr(lines.find("\r\n") + 2);
            Patch("UpDate.sum", "UpDate.sum " + std::to_string(c.sumFormat) + " SHA-256\r\n" + kProductLine + lines + guard);
        }
        EXPECT_EQ(RunWorker(), 0u) << c.what;
        ASSERT_EQ(fresh.Messages().size(), 1u) << c.what;
        EXPECT_EQ(fresh.Messages()[0].text, damagedSum) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
}

// Deltas applied by the run itself, on every system: a loose file and a pack entry rebuilt
// from their bases into NEW's bytes, a rerun that finds both new, and a base of another content
// that stops the run before any change with the text for a base that is not the expected one.
// Pack entry content that a delta can be made of in few bytes: lines that do not repeat soon.
std::string EntryLines(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += "entry " + std::to_string(n * 104729 % 997) + ";";
    return text;
}

TEST_F(UpdateRunTest, DeltasRebuildLooseFilesAndPackEntries) {
    std::string oldExe;
    for (int n = 0; n < 400; ++n) oldExe += "exe line " + std::to_string(n * 7919 % 1000) + "\n";
    const std::string oldEntry = EntryLines(300);
    const std::string newExe = oldExe.substr(0, 900) + "patched" + oldExe.substr(1200) + oldExe.substr(0, 500);
    const std::string newEntry = "header;" + oldEntry.substr(700) + oldEntry.substr(0, 650);
    auto lay = [&](const std::string& installedExe) {
        Install("game.exe", installedExe);
        WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a", oldEntry, 7).Add("b", "b", 7).Build());
        Patch("game.exe", DeltaOf(oldExe, newExe));
        WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", DeltaOf(oldEntry, newEntry)).Build());
        WriteList("D\tgame.exe\nP\tsrc.pak\nJ\tgame.pak\ta\nP\n");
        std::string lines = SumOfPatched({"UpDate.lst", "game.exe", "src.pak"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + GuardLineOf(oldExe, newExe, "game.exe") +
                                GuardLineOf(oldEntry, newEntry, "game.pak a"));
    };
    auto entry = [&](const char* name) {
        CPackFile pack(Installed("game.pak").c_str());
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        return ReadEntry(pack, name, &bytes, &size) ? std::string(reinterpret_cast<char*>(bytes.get()), size) : "<none>";
    };

    lay(oldExe);
    EXPECT_EQ(RunWorker(), 1u) << (host.Messages().empty() ? "" : host.Messages()[0].text);
    EXPECT_TRUE(InstalledText("game.exe") == newExe);
    EXPECT_TRUE(entry("a") == newEntry);
    EXPECT_EQ(entry("b"), "b");
    EXPECT_FALSE(FileExists(Installed("game.exe~UpDate.new").c_str()));
    EXPECT_FALSE(FileExists(Installed("game.pak~UpDate.new").c_str()));
    Strings done = Snapshot();
    ScriptedHost again(install);
    g_pRunHost = &again;
    g_nUpdatedCount = 0;  // a fresh program's count
    EXPECT_EQ(RunWorker(), 1u);
    ASSERT_EQ(again.Messages().size(), 1u);
    EXPECT_EQ(again.Messages()[0].text, kEndUpToDate);
    EXPECT_EQ(Snapshot(), done);

    lay("X" + oldExe.substr(1));
    Strings before = Snapshot();
    ScriptedHost wrong(install);
    g_pRunHost = &wrong;
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(wrong.Messages().size(), 1u);
    EXPECT_EQ(wrong.Messages()[0].text, "更新先ファイル「" + install + "game.exe" +
                                            "」は、この更新ファイルが前提とするバージョンの内容と異なります。"
                                            "ゲームを修復するか再インストールしてから、もう一度更新してください。更新処理を中止します。");
    EXPECT_EQ(Snapshot(), before);
}

// A whole-file set killed while it wrote a destination in place leaves the file part new, part
// old, with its marker beside it naming the new content. A delta set for the same versions must
// not take that marker as its base: a delta rebuilds only from the recorded base. Its base is
// checked before the first write, whatever lies beside it, and the stop names the install.
TEST_F(UpdateRunTest, ALeftoverMarkerNeverVouchesForADeltasBase) {
    const std::string oldContent = EntryLines(300);
    const std::string newContent = "header;" + oldContent.substr(700) + oldContent.substr(0, 650);
    const std::string halfWritten = newContent.substr(0, 1000) + oldContent.substr(1000);
    const std::string marker = HexDigest(newContent) + " " + std::to_string(newContent.size()) + "\r\n";
    const struct {
        const char* why;
        const char* list;
        std::string markerName;
        std::string named;  // in the stop, after the install folder
    } cases[] = {
        {"a loose delta", "C\ta.txt\nD\tgame.exe\n", "game.exe~UpDate.writing", "game.exe」"},
        {"a pack delta", "C\ta.txt\nP\tsrc.pak\nJ\tgame.pak\ta\nP\n", "game.pak~UpDate.writing",
         "game.pak」のデータ「a」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root.Path("install"));
        std::filesystem::create_directories(root.Path("install"));
        Install("game.exe", halfWritten);
        // The pack as a whole write of it leaves it when killed half way.
        Bytes oldPack = PackBuilder().Add("a", oldContent, 7).Build();
        Bytes newPack = PackBuilder().Add("a", newContent, 7).Build();
        Bytes halfPack(newPack.begin(), newPack.begin() + newPack.size() / 2);
        halfPack.insert(halfPack.end(), oldPack.begin() + std::min(oldPack.size(), halfPack.size()), oldPack.end());
        WriteFileBytes(Installed("game.pak"), halfPack);
        Install(c.markerName, c.markerName == "game.exe~UpDate.writing"
                                  ? marker
                                  : HexDigest(std::string(newPack.begin(), newPack.end())) + " " +
                                        std::to_string(newPack.size()) + "\r\n");
        Patch("a.txt", "new a");
        Patch("game.exe", DeltaOf(oldContent, newContent));
        WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", DeltaOf(oldContent, newContent)).Build());
        WriteList(c.list);
        std::string lines = SumOfPatched({"UpDate.lst", "a.txt", "game.exe", "src.pak"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines +
                                GuardLineOf(oldContent, newContent, "game.exe") +
                                GuardLineOf(oldContent, newContent, "game.pak a"));
        auto before = InstallSnapshot();
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        EXPECT_EQ(RunWorker(), 0u);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_EQ(fresh.Messages()[0].text, "更新先ファイル「" + install + c.named +
                                                "は、この更新ファイルが前提とするバージョンの内容と異なります。"
                                                "ゲームを修復するか再インストールしてから、もう一度更新してください。"
                                                "更新処理を中止します。");
        EXPECT_EQ(InstallSnapshot(), before) << "nothing written, a.txt not created";
    }
}

// R replaces a pack whole, J rebuilds an entry of it, and I puts the entry's earlier content
// back: the list's last word on the entry is I's. I is judged against what J leaves, which is
// known only once J has rebuilt it, never against R's pack.
TEST_F(UpdateRunTest, AnEntryAfterADeltaIntoAReplacedPackIsWritten) {
    const std::string oldEntry = EntryLines(300), newEntry = "header;" + oldEntry.substr(700) + oldEntry.substr(0, 650);
    const Bytes replacement = PackBuilder().Add("a", oldEntry, 7).Add("b", "b2", 7).Build();
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a", oldEntry, 7).Add("b", "b", 7).Build());
    WriteFileBytes(Patched("game.pak"), replacement);
    WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", DeltaOf(oldEntry, newEntry)).Build());
    Patch("a.old", oldEntry);
    WriteList("R\tgame.pak\nP\tsrc.pak\nJ\tgame.pak\ta\nP\nI\tgame.pak\ta.old\ta\n");
    std::string lines = SumOfPatched({"UpDate.lst", "game.pak", "src.pak", "a.old"});
    lines = lines.substr(lines.find("\r\n") + 2);
    Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + GuardLineOf(oldEntry, newEntry, "game.pak a"));

    EXPECT_EQ(RunWorker(), 1u) << (host.Messages().empty() ? "" : host.Messages()[0].text);
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
    EXPECT_TRUE(EntryText("a") == oldEntry) << "I's content is the last word";
    EXPECT_EQ(EntryText("b"), "b2");
}

// A delta after an earlier entry into the same destination is judged by what that entry
// leaves: its base (rebuilt), what it makes (nothing to do), or other content, over which it
// cannot make its content: the set contradicts itself and the run stops before any change.
TEST_F(UpdateRunTest, ADeltaAfterAnEntryIntoItsDestinationIsJudgedByWhatThatEntryLeaves) {
    const std::string oldEntry = EntryLines(300), newEntry = "header;" + oldEntry.substr(700) + oldEntry.substr(0, 650);
    // The guard lets the installed entry be old or new; the I entry changes it in each case.
    const struct {
        const char* what;
        std::string installed;
        std::string put;     // what the I entry before the J entry puts into the pack's entry
        const char* ending;  // the entry afterwards; empty: the run stops before any change
    } cases[] = {
        {"the delta's base", newEntry, oldEntry, "new"},
        {"what the delta makes", oldEntry, newEntry, "new"},
        {"other content", oldEntry, "neither old nor new", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a", c.installed, 7).Add("b", "b", 7).Build());
        WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a", DeltaOf(oldEntry, newEntry)).Build());
        Patch("a.put", c.put);
        WriteList("I\tgame.pak\ta.put\ta\nP\tsrc.pak\nJ\tgame.pak\ta\nP\n");
        std::string lines = SumOfPatched({"UpDate.lst", "src.pak", "a.put"});
        lines = lines.substr(lines.find("\r\n") + 2);
        Patch("UpDate.sum", "UpDate.sum 3 SHA-256\r\n" + kProductLine + lines + GuardLineOf(oldEntry, newEntry, "game.pak a"));
        Strings before = Snapshot();

        EXPECT_EQ(RunWorker(), *c.ending ? 1u : 0u);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        if (*c.ending) {
            EXPECT_EQ(fresh.Messages()[0].text, kEndChanged);
            EXPECT_TRUE(EntryText("a") == newEntry);
        } else {
            EXPECT_EQ(fresh.Messages()[0].text, "更新ファイル「src.pak」が壊れています。更新ファイルをもう一度ダウンロードしてください。"
                                                "更新処理を中止します。");
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

TEST_F(UpdateRunTest, CheckSwitchOfEAndN) {
    Patch("missing.txt", "m");
    Patch("present.txt", "p");
    Install("present.txt", "p");
    // N leaves the first R unchecked, E checks the second again; pass 4 then meets the
    // missing destination.
    WriteList("N\nR\tmissing.txt\nE\nR\tpresent.txt\n");
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Box("Copy File Access Error", PromptText("missing.txt", ERROR_FILE_NOT_FOUND)),
                                Box(kStopCaption, kStopCancelled)}));
    EXPECT_FALSE(FileExistsOnDisk(Installed("missing.txt")));
}

TEST_F(UpdateRunTest, LooseFilesAndTheInstallRecord) {
    Install("Setup.log", "F\told\r\n");
    Install("same.txt", "same");
    Install("differs.txt", "old");
    Install("readonly.txt", "same");
    Install("replace.txt", "old");
    ASSERT_TRUE(SetReadOnly(Installed("readonly.txt").c_str()));
    for (const char* name : {"same.txt", "readonly.txt"}) Patch(name, "same");
    Patch("new.txt", "new");
    Patch("empty.txt", "");
    Patch("differs.txt", "new content");
    Patch("replace.txt", "replaced");
    WriteList("C\tsame.txt\nC\tnew.txt\nC\tempty.txt\nC\tdiffers.txt\nR\treadonly.txt\nR\treplace.txt\n");

    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes(), (Strings{Box(kEndCaption, kEndChanged)}));
    EXPECT_EQ(InstalledText("same.txt"), "same");
    EXPECT_EQ(InstalledText("new.txt"), "new");
    EXPECT_EQ(InstalledText("empty.txt"), "");
    EXPECT_EQ(InstalledText("differs.txt"), "new content");
    EXPECT_EQ(InstalledText("replace.txt"), "replaced");
    EXPECT_EQ(g_nUpdatedCount, 4u);
    // Only the files that C created are recorded.
    EXPECT_EQ(InstalledText("Setup.log"),
              "F\told\r\nF\t" + install + "new.txt\r\nF\t" + install + "empty.txt\r\n");
    std::string readonly = Installed("readonly.txt");
    uint32_t written = 0;
    EXPECT_TRUE(WriteWholeFile(readonly.c_str(), "same", 4, &written)) << "R cleared read-only";

    ExpectRerunChangesNothing();
}

// One file named twice in the list, by spellings that Windows reads as one path: the first C
// creates it, the second finds it made, and "Setup.log" records it once.
TEST_F(UpdateRunTest, AFileNamedTwiceIsCreatedAndRecordedOnce) {
    Install("Setup.log", "F\told\r\n");
    std::filesystem::create_directories(Installed("sub"));
    std::filesystem::create_directories(Patched("sub"));
    Patch("new.txt", "new");
    Patch("sub/m.txt", "m");
    const struct {
        const char* why;
        const char* list;
        const char* recorded;  // the spelling of the one line, the first one's
    } cases[] = {
        {"a current-folder component", "C\tnew.txt\nC\t.\\new.txt\n", "new.txt"},
        {"either separator", "C\tsub\\m.txt\nC\tsub/m.txt\n", "sub\\m.txt"},
        {"a doubled separator", "C\tsub\\m.txt\nC\tsub\\\\m.txt\n", "sub\\m.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Install("Setup.log", "F\told\r\n");
        std::filesystem::remove(Installed("new.txt"));
        std::filesystem::remove(Installed("sub/m.txt"));
        WriteList(c.list);
        g_nUpdatedCount = 0;
        RunWorker();
        EXPECT_EQ(g_nUpdatedCount, 1u);
        EXPECT_EQ(InstalledText("Setup.log"), "F\told\r\nF\t" + install + c.recorded + "\r\n");
    }
}

TEST_F(UpdateRunTest, RetryAfterTheLockIsGoneFinishesTheRun) {
    Install("Setup.log", "");
    Install("locked.txt", "old");
    Patch("locked.txt", "new");
    WriteList("C\tlocked.txt\n");
    auto lock = std::make_shared<CFileHandle>();
    ASSERT_TRUE(lock->OpenWrite(Installed("locked.txt").c_str()));
    host.OnMessage([lock](const ScriptedHost::Message&) { lock->Close(); });
    host.Answer(IDRETRY);

    EXPECT_EQ(RunWorker(), 1u);
    std::vector<ScriptedHost::Message> boxes = host.Messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].ownedByDialog);
    EXPECT_EQ(boxes[0].style, unsigned(MB_RETRYCANCEL | MB_ICONERROR));
    EXPECT_EQ(boxes[0].caption, "Copy File Access Error");
    EXPECT_EQ(boxes[0].text, PromptText("locked.txt", ERROR_SHARING_VIOLATION));
    EXPECT_NE(boxes[0].text.find("\nerrorcode:20\n"), std::string::npos);
    EXPECT_EQ(boxes[1].text, kEndChanged);
    EXPECT_EQ(InstalledText("locked.txt"), "new");
    EXPECT_EQ(InstalledText("Setup.log"), "") << "the locked file was there before";
}

TEST_F(UpdateRunTest, CancelOnAPromptStopsAfterTheEntriesBefore) {
    Patch("a.txt", "a");
    Patch("b.txt", "b");
    Patch("c.txt", "c");
    Install("b.txt", "old b");
    WriteList(std::string("C\ta.txt\nC\tb.txt\nC\tc.txt\n") + kGateEntry);
    auto held = HoldInPassFour("b.txt", host);
    host.Answer(IDCANCEL);
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Box("Copy File Access Error", PromptText("gate.txt", ERROR_SHARING_VIOLATION)),
                                Box("Copy File Access Error", PromptText("b.txt", ERROR_SHARING_VIOLATION)),
                                Box(kStopCaption, kStopCancelled)}));
    held->Close();
    EXPECT_EQ(InstalledText("a.txt"), "a");
    EXPECT_EQ(InstalledText("b.txt"), "old b");
    EXPECT_FALSE(FileExistsOnDisk(Installed("c.txt")));
}

// A C entry that creates its file meets, before any change, what its write would meet: a
// missing folder, a folder of its name, a path too long. The prompt is the write's own.
TEST_F(UpdateRunTest, ANewFileThatCannotBeMadeIsAskedAboutBeforeAnyChange) {
    std::filesystem::create_directories(Patched("sub"));
    std::filesystem::create_directories(Installed("taken.txt"));
    Patch("a.txt", "a");
    Patch("sub/b.txt", "b");
    Patch("taken.txt", "t");
    const struct {
        const char* why;
        std::string folder;  // the install folder text
        const char* entry;
        std::string named;
        uint32_t code;
    } cases[] = {
        {"a missing folder", install, "sub/b.txt", install + "sub/b.txt", ERROR_PATH_NOT_FOUND},
        {"a folder of its name", install, "taken.txt", install + "taken.txt", ERROR_ACCESS_DENIED},
        {"a path too long", install + std::string(250, 'd') + "/", "a.txt", install + std::string(250, 'd') + "/a.txt",
         ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(Installed("a.txt"));
        ScriptedHost fresh(c.folder);
        g_pRunHost = &fresh;
        fresh.Answer(IDCANCEL);
        WriteList(std::string("N\nC\ta.txt\nC\t") + c.entry + "\n");
        EXPECT_EQ(RunWorker(), 0u);
        std::vector<ScriptedHost::Message> boxes = fresh.Messages();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, "Copy File Access Error");
        // The folder text is cut to what the run keeps of it: the code tells the case.
        std::ostringstream code;
        code << "\nerrorcode:" << std::hex << c.code << "\n";
        EXPECT_NE(boxes[0].text.find(code.str()), std::string::npos) << boxes[0].text;
        if (c.code != ERROR_FILENAME_EXCED_RANGE) {
            EXPECT_EQ(boxes[0].text, FileErrorPromptText(c.named.c_str(), c.code, SystemErrorText(c.code)));
        }
        EXPECT_EQ(boxes[1].text, kStopCancelled);
        EXPECT_FALSE(FileExistsOnDisk(Installed("a.txt"))) << "nothing is written before the prompt";
    }
}

TEST_F(UpdateRunTest, TooLongPathFailsWithItsOwnCode) {
    // List lines hold at most 253 bytes of name, so a long folder text makes the long path.
    std::string folder = install + std::string(250, 'd') + "/";
    Patch("short.txt", "s");
    for (const char* entry : {"C\tshort.txt", "I\tgame.pak\tshort.txt"}) {
        ScriptedHost fresh(folder);
        g_pRunHost = &fresh;
        fresh.Answer(IDCANCEL);
        WriteList(std::string("N\n") + entry + "\n");
        EXPECT_EQ(RunWorker(), 0u);
        std::vector<ScriptedHost::Message> boxes = fresh.Messages();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, *entry == 'C' ? "Copy File Access Error" : "Update File Access Error");
        EXPECT_NE(boxes[0].text.find("\nerrorcode:ce\n"), std::string::npos) << boxes[0].text;
        EXPECT_EQ(boxes[1].text, kStopCancelled);
    }
}

TEST_F(UpdateRunTest, PromptTextIsCutAtACharacterBoundary) {
    std::string path(900, 'p');
    std::string comment;
    for (int i = 0; i < 40; ++i) comment += "\xE3\x81\x82\x82\xA0";  // multi-byte characters
    std::string text = FileErrorPromptText(path.c_str(), 0x20, comment);
    EXPECT_LE(text.size(), 1023u);
    std::string expectedStart = "ファイルの更新中にエラーが発生しました\n\nfilename:" + path + "\nerrorcode:20\nerrorcomment:";
    EXPECT_EQ(text.compare(0, expectedStart.size(), expectedStart), 0);
    // Whole characters only: walking the text by character widths ends exactly at its end.
    size_t at = 0;
    while (at < text.size()) at += CharacterBytes(uint8_t(text[at]));
    EXPECT_EQ(at, text.size());
}

TEST_F(UpdateRunTest, SourcePacksAndPackEntries) {
    PackBuilder game;
    game.Add("Data\\Old.bin", "old");
    Bytes gamePack = game.Build();
    WriteFileBytes(Installed("game.pak"), gamePack);
    PackBuilder source;
    source.Add("Data\\Old.bin", "from pack").Add("tex.bmp", "pack tex");
    WriteFileBytes(Patched("src.pak"), source.Build());
    Patch("tex.bmp", "loose tex");
    Patch("only.bin", "only loose");
    // The source pack goes first; a name it lacks comes from the loose file; after an empty P
    // the loose files count again.
    WriteList("P\tsrc.pak\nI\tgame.pak\tData\\Old.bin\nC\ttex.bmp\nI\tgame.pak\tonly.bin\nP\nC\tonly.bin\n"
              "I\tgame.pak\ttex.bmp\tloose.bmp\n");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes(), (Strings{Box(kEndCaption, kEndChanged)}));
    EXPECT_EQ(InstalledText("tex.bmp"), "pack tex");
    EXPECT_EQ(InstalledText("only.bin"), "only loose");
    EXPECT_EQ(EntryText("data\\old.bin"), "from pack");
    EXPECT_EQ(EntryText("only.bin"), "only loose");
    EXPECT_EQ(EntryText("loose.bmp"), "loose tex");
    CFileHandle writer;  // opens only when no one holds the source pack any more
    EXPECT_TRUE(writer.OpenWrite(Patched("src.pak").c_str())) << "released at the end";
    writer.Close();

    ExpectRerunChangesNothing();
}

TEST_F(UpdateRunTest, SourceOnlyInThePackNeedsNoLooseFileAndAMissingPackNeedsThem) {
    PackBuilder source;
    source.Add("packed.txt", "packed");
    WriteFileBytes(Patched("src.pak"), source.Build());
    WriteList("P\tsrc.pak\nC\tpacked.txt\nP\tnothing.pak\nC\tpacked.txt\n");
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Box(kStopCaption, kStopSource)}));

    ScriptedHost again(install);
    g_pRunHost = &again;
    WriteList("P\tsrc.pak\nC\tpacked.txt\n");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(InstalledText("packed.txt"), "packed");
}

// The dialog's side of the handshake, played by the test: reset the event while "asking",
// then either set it again, or set the stop request first.
class RunControlTest : public UpdateRunTest {
protected:
    // A run of three C entries whose first destination is locked, so that the worker sits in
    // that entry's prompt until the test lets it go.
    // Pass 4's first entry meets its prompt, held open: its destination is taken by another
    // program once the check before the first write has passed it. The returned call lets it go.
    std::function<void()> StartHeldInFirstEntry() {
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) Patch(n, n);
        Install("a.txt", "locked");
        WriteList(std::string("C\ta.txt\nC\tb.txt\nC\tc.txt\n") + kGateEntry);
        host.HoldMessages(true);
        auto held = HoldInPassFour("a.txt", host);
        host.Answer(IDRETRY);
        EXPECT_TRUE(StartWorker());
        EXPECT_TRUE(host.WaitFor([](const Strings& calls) {
            return std::count(calls.begin(), calls.end(), "box Copy File Access Error") == 2;
        }));
        return [held] { held->Close(); };
    }
    void Finish() {
        JoinThread(g_Worker.m_hThread);
        m_started = false;
    }
    bool StartWorker() { return m_started = g_Worker.Start(); }
    // A failed assertion must not leave the worker running on a destroyed fixture.
    void TearDown() override {
        if (m_started) {
            g_Worker.m_bAbort = true;
            host.HoldMessages(false);
            ReleaseWorker();
            Finish();
        }
        UpdateRunTest::TearDown();
    }

private:
    bool m_started = false;
};

TEST_F(RunControlTest, HeldWhileTheQuestionIsOpenThenGoesOn) {
    auto unblock = StartHeldInFirstEntry();
    EXPECT_TRUE(g_bRunning);
    HoldWorker();  // the question opens while an entry is under way
    unblock();
    host.HoldMessages(false);  // the entry is retried and finished
    ASSERT_TRUE(host.WaitForLast("pos 3000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.Calls().back(), "pos 3000") << "no further entry while held";
    EXPECT_FALSE(FileExistsOnDisk(Installed("b.txt")));

    ReleaseWorker();  // answered Cancel: the run goes on
    Finish();
    EXPECT_EQ(InstalledText("b.txt"), "b.txt");
    EXPECT_EQ(InstalledText("c.txt"), "c.txt");
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
    EXPECT_FALSE(g_bRunning);
}

TEST_F(RunControlTest, OkStopsAtTheNextEntryHead) {
    auto unblock = StartHeldInFirstEntry();
    HoldWorker();
    unblock();
    host.HoldMessages(false);
    ASSERT_TRUE(host.WaitForLast("pos 3000"));
    g_Worker.m_bAbort = true;  // answered OK: the stop request comes before the event
    ReleaseWorker();
    Finish();
    EXPECT_EQ(InstalledText("a.txt"), "a.txt") << "the entry under way was finished";
    EXPECT_FALSE(FileExistsOnDisk(Installed("b.txt")));
    EXPECT_EQ(host.Messages().back().text, kStopUser);
    EXPECT_TRUE(host.Closed());
}

// The question opened before the worker's first step (an Esc typed right after the
// confirmation): the worker's own setting of the event must not undo the hold, whether the
// event is this program's already or is opened afresh, set, under its name (on Windows a
// named event that another handle left set; elsewhere a new one).
TEST_F(RunControlTest, AHoldMadeBeforeTheWorkerBeginsHoldsIt) {
    for (bool afresh : {false, true}) {
        SCOPED_TRACE(afresh ? "opened afresh" : "the program's own event");
        ScriptedHost run(install);
        g_pRunHost = &run;
        std::filesystem::remove(Installed("a.txt"));
        Patch("a.txt", "a");
        WriteList("C\ta.txt\n");
        if (afresh) {
            // Events are never closed, as in the program: both stay reachable here.
            static auto* kept = new std::vector<EventHandle>;
            EventHandle other = CreatePauseEvent();
            ASSERT_TRUE(other);
            SignalEvent(other);
            kept->push_back(other);
            kept->push_back(g_hPauseEvent);
            g_hPauseEvent = 0;  // as before the worker's first run
        }
        HoldWorker();
        ASSERT_TRUE(StartWorker());
        ASSERT_TRUE(run.WaitForLast("pos 2000"));  // pass 3 has nothing to check here
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(run.Messages().empty()) << "the run went on under the question";
        EXPECT_FALSE(FileExistsOnDisk(Installed("a.txt")));
        g_Worker.m_bAbort = true;  // answered OK
        ReleaseWorker();
        Finish();
        ASSERT_FALSE(run.Messages().empty());
        EXPECT_EQ(run.Messages().back().text, kStopUser);
        EXPECT_FALSE(FileExistsOnDisk(Installed("a.txt")));
        g_Worker.m_bAbort = false;
    }
}

TEST_F(RunControlTest, OkDuringTheChecksStopsAtTheFirstEntryOfPassFour) {
    Patch("a.txt", "a");
    WriteList("C\ta.txt\n");
    g_Worker.m_bAbort = true;
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Boxes(), (Strings{Box(kStopCaption, kStopUser)}));
    EXPECT_EQ(host.Positions(), (std::vector<int>{0, 1000, 2000}));
    EXPECT_FALSE(FileExistsOnDisk(Installed("a.txt")));

    ScriptedHost failing(install);  // a failed check reports itself first
    g_pRunHost = &failing;
    WriteList("C\tmissing.txt\n");
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(failing.Messages().back().text, kStopSource);
}

// The run's last prompt: "Setup.log", held by another program through the whole run, is asked
// about once the entries are done. The question opened meanwhile is answered before the end.
TEST_F(RunControlTest, TheEndWaitsForAnOpenQuestion) {
    Patch("a.txt", "a");
    Install("Setup.log", "");
    auto held = std::make_shared<CFileHandle>();
    ASSERT_TRUE(held->OpenWrite(Installed("Setup.log").c_str()));
    WriteList("C\ta.txt\n");
    host.HoldMessages(true);
    host.Answer(IDRETRY);
    ASSERT_TRUE(StartWorker());
    ASSERT_TRUE(host.WaitForLast("box Copy File Access Error"));
    HoldWorker();
    held->Close();
    host.HoldMessages(false);
    ASSERT_TRUE(host.WaitForLast("pos 4000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.Messages().size(), 1u) << "the closing message waits";
    EXPECT_TRUE(g_bRunning);
    g_Worker.m_bAbort = true;  // OK now no longer changes the ending
    ReleaseWorker();
    Finish();
    EXPECT_EQ(host.Messages().back().text, kEndChanged);
}

}  // namespace
