// Update.exe end to end: started in a patch folder, driven through its dialog and message
// boxes, then the install folder compared byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/ui_driver.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/pack_reader.h"
#include "tests/support/signed_set.h"
#include "tests/support/test_files.h"
#include "pack/pack_file.h"
#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "fileio/file_handle.h"
#include "platform/cp932_win32.h"
#include "base/der_codec.h"
#include "engine/usage_text.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kDialogCaption[] = L"トヴァルーン アップデート";
const wchar_t kConfirmCaption[] = L"アップデート確認";
const wchar_t kEndCaption[] = L"アップデート終了";
const wchar_t kStopCaption[] = L"アップデート中止";
constexpr int kExecute = 1002;
constexpr int kBrowse = 1001;
constexpr int kFolder = 1000;
constexpr int kProgress = 1003;
constexpr int kLog = 1004;
const wchar_t kNoGameWarning[] = L"インストール情報が見つかりませんでした。インストールしたフォルダを指定してください";
const wchar_t kUnpackedWarning[] =
    L"アップデートのファイルがインストールしたフォルダに展開されています。別のフォルダに展開して、そこから「Update.exe」を実行してください";

// A Unix path as Wine's drive Z: shows it.
std::wstring WindowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (char c : unixPath) path.push_back(c == '/' ? L'\\' : wchar_t(c));
    return path;
}

std::wstring UpdateExe() { return WindowsPath(UPDATE_EXE_PATH); }

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Saves a picture of the X display (the dialog under Wine) when UPDATE_SCREENSHOT names a file:
// ImageMagick's import, a Unix program, started from here through Wine.
void SaveScreenshot() {
    const char* target = std::getenv("UPDATE_SCREENSHOT");
    if (!target || !*target) return;
    std::string commandLine = std::string("import -window root ") + target;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA("Z:\\usr\\bin\\import", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine does not follow a Unix child: wait for the picture itself.
    std::string picture = std::string("Z:") + target;
    for (char& c : picture) c = c == '/' ? '\\' : c;
    for (int waited = 0; waited < 30000; waited += 50) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(picture.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0) break;
        Sleep(50);
    }
    Sleep(500);  // let the writer finish the file
}

class EndToEnd : public ::testing::Test {
protected:
    TempDir root;
    std::string install = root.Path("install");
    std::string patch = root.Path("patch");
    UiDriver ui;

    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(patch);
        Install("Tovalune.exe", "game");
    }
    void Install(const std::string& name, const std::string& content) {
        WriteFileBytes(install + "\\" + name, ToBytes(content));
    }
    void Patch(const std::string& name, const std::string& content) {
        WriteFileBytes(patch + "\\" + name, ToBytes(content));
    }
    std::string Installed(const std::string& name) {
        Bytes b = ReadFileBytes(install + "\\" + name);
        return std::string(b.begin(), b.end());
    }

    // Starts Update.exe in the patch folder and points its folder field at the install folder.
    HWND Open(UiDriver& driver, const std::string& folderText) {
        if (!driver.Start(UpdateExe(), Wide(patch))) return nullptr;
        HWND dialog = driver.WaitForWindow(kDialogCaption);
        if (dialog) UiDriver::SetControlText(dialog, kFolder, Wide(folderText));
        return dialog;
    }
    HWND Open(const std::string& folderText) { return Open(ui, folderText); }
    // Presses 実行 and confirms.
    bool Execute(UiDriver& driver, HWND dialog) {
        UiDriver::Press(dialog, kExecute);
        HWND confirm = driver.WaitForWindow(kConfirmCaption);
        if (!confirm) return false;
        EXPECT_EQ(UiDriver::BoxText(confirm), L"ファイルを更新します。よろしいですか？");
        return driver.Answer(confirm, IDOK);
    }
    bool Execute(HWND dialog) { return Execute(ui, dialog); }
    // Opens the dialog on the install folder, confirms "実行" and types Esc right after, ahead
    // of the worker: the cancel question that this opens, or null.
    HWND EscTypedAhead(UiDriver& driver) {
        HWND dialog = Open(driver, install + "\\");
        if (!dialog) return nullptr;
        UiDriver::Press(dialog, kExecute);
        HWND confirm = driver.WaitForWindow(kConfirmCaption);
        if (!confirm) return nullptr;
        UiDriver::Press(confirm, IDOK);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
        return driver.WaitForWindow(L"アップデート処理の中止");
    }
    // Reads the box of that caption, dismisses it with OK and returns its text.
    std::wstring Dismiss(const wchar_t* caption) {
        HWND box = ui.WaitForWindow(caption);
        if (!box) return L"<no box>";
        std::wstring text = UiDriver::BoxText(box);
        ui.Answer(box, IDOK);
        return text;
    }
    // Exit codes: 0 done or nothing to do, 1 stopped, 2 closed without a run.
    void ExpectExit(DWORD expected = 0) {
        DWORD code = 1234;
        ASSERT_TRUE(ui.WaitForExit(&code));
        EXPECT_EQ(code, expected);
    }
    // Held as a running game holds its files: open for reading, sharing reading only.
    HANDLE HeldForReading(const std::string& name) {
        return CreateFileW(Wide(install + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Every file of the install folder with its content.
    std::vector<std::string> Snapshot() {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(install)) {
            Bytes b = ReadFileBytes(entry.path().string());
            files.push_back(entry.path().string() + "=" + std::string(b.begin(), b.end()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    bool Locked(const std::string& name, HANDLE* lock) {
        std::wstring path = Wide(install + "\\" + name);
        *lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        return *lock != INVALID_HANDLE_VALUE;
    }
};

TEST_F(EndToEnd, FullUpdateThenRerunChangesNothing) {
    Install("Setup.log", "F\tC:\\old\r\n");
    Install("replace.txt", "old");
    PackBuilder game;
    game.Add("Data\\A.bin", "old a", 0x5A5A5A5A);
    Bytes gamePack = game.Build();
    WriteFileBytes(install + "\\game.pak", gamePack);
    PackBuilder source;
    source.Add("Data\\A.bin", "new a");
    WriteFileBytes(patch + "\\src.pak", source.Build());
    Patch("new.txt", "new");
    Patch("replace.txt", "replaced");
    Patch("sound.ogg", "ogg");
    Patch("UpDate.lst", "C\tnew.txt\r\nR\treplace.txt\r\nP\tsrc.pak\r\nI\tgame.pak\tData\\A.bin\r\n"
                        "I\tgame.pak\tsound.ogg\r\n");

    // The pack as the batch of the repoint and the add leaves it: both committed through one
    // new index, the old one left as it was.
    Bytes expected = gamePack;
    uint32_t repointAt = uint32_t(expected.size());
    for (char c : std::string("new a")) expected.push_back(uint8_t(c));
    uint32_t nameAt = uint32_t(expected.size());
    for (char c : std::string("sound.ogg")) expected.push_back(uint8_t(c));
    expected.push_back(0);
    uint32_t dataAt = uint32_t(expected.size());
    for (char c : std::string("ogg")) expected.push_back(uint8_t(c));
    uint32_t indexAt = uint32_t(expected.size());
    Bytes oldRecord = RecordBytes(game.placed[0].nameOffset, game.placed[0].nameLength, repointAt, 5, 0x5A5A5A5A);
    Bytes newRecord = RecordBytes(nameAt, 10, dataAt, 3, 0);
    expected.insert(expected.end(), oldRecord.begin(), oldRecord.end());
    expected.insert(expected.end(), newRecord.begin(), newRecord.end());
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 40);

    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    SaveScreenshot();
    ASSERT_TRUE(Execute(dialog));
    // The closing box comes before the dialog closes: the dialog is still locked then.
    ASSERT_TRUE(ui.WaitForWindow(kEndCaption));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kFolder)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kExecute)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();

    EXPECT_EQ(Installed("new.txt"), "new");
    EXPECT_EQ(Installed("replace.txt"), "replaced");
    EXPECT_EQ(Installed("Setup.log"), "F\tC:\\old\r\nF\t" + install + "\\new.txt\r\n");
    EXPECT_EQ(ReadFileBytes(install + "\\game.pak"), expected);

    UiDriver again;
    HWND second = Open(again, install + "\\");
    ASSERT_TRUE(second);
    ASSERT_TRUE(Execute(again, second));
    HWND end = again.WaitForWindow(kEndCaption);
    ASSERT_TRUE(end);
    EXPECT_EQ(UiDriver::BoxText(end), L"全データが最新でしたので更新処理は行いませんでした");
    again.Answer(end, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(again.WaitForExit(&code));
    EXPECT_EQ(ReadFileBytes(install + "\\game.pak"), expected);
    EXPECT_EQ(Installed("Setup.log"), "F\tC:\\old\r\nF\t" + install + "\\new.txt\r\n");
}

// A pack with more dead bytes than live ones is rewritten compactly, in place, and then
// updated, in one run; a second run changes nothing.
TEST_F(EndToEnd, PackWithMoreDeadThanLiveIsCompactedAndUpdated) {
    PackBuilder game;
    game.Add("a.bin", "old a", 0x5A5A5A5A).Add("b.bin", "bb");
    Bytes gamePack = game.Build();
    gamePack.resize(gamePack.size() + 4096, 'J');  // dead bytes after the index
    WriteFileBytes(install + "\\game.pak", gamePack);
    Patch("a.bin", "new a");
    Patch("UpDate.lst", "I\tgame.pak\ta.bin\r\n");

    // The compact pack laid out here: header, names and contents in record order, the index;
    // then the repoint, committed in place.
    Bytes expected(gamePack.begin(), gamePack.begin() + 24);
    auto put = [&](const std::string& bytes) {
        uint32_t at = uint32_t(expected.size());
        for (char c : bytes) expected.push_back(uint8_t(c));
        return at;
    };
    uint32_t aName = put(std::string("a.bin\0", 6)), aData = put("old a");
    uint32_t bName = put(std::string("b.bin\0", 6)), bData = put("bb");
    uint32_t indexAt = uint32_t(expected.size());
    Bytes records = RecordBytes(aName, 6, aData, 5, 0x5A5A5A5A);
    Bytes b = RecordBytes(bName, 6, bData, 2, 0);
    records.insert(records.end(), b.begin(), b.end());
    expected.insert(expected.end(), records.begin(), records.end());
    PutLE32(expected, 16, indexAt);
    PutLE32(expected, 20, 40);
    uint32_t newA = put("new a");
    PutLE32(expected, indexAt + 8, newA);
    PutLE32(expected, indexAt + 12, 5);

    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_EQ(ReadFileBytes(install + "\\game.pak"), expected);
    EXPECT_FALSE(fs::exists(install + "\\game.pak.partial"));

    UiDriver again;
    HWND second = Open(again, install + "\\");
    ASSERT_TRUE(second);
    ASSERT_TRUE(Execute(again, second));
    HWND end = again.WaitForWindow(kEndCaption);
    ASSERT_TRUE(end);
    EXPECT_EQ(UiDriver::BoxText(end), L"全データが最新でしたので更新処理は行いませんでした");
    again.Answer(end, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(again.WaitForExit(&code));
    EXPECT_EQ(ReadFileBytes(install + "\\game.pak"), expected);
}

TEST_F(EndToEnd, FolderWithoutTheGameWarnsAndTheDialogStaysUsable) {
    Patch("UpDate.lst", "C\tnew.txt\r\n");
    HWND dialog = Open(patch + "\\");
    ASSERT_TRUE(dialog);
    UiDriver::Press(dialog, kExecute);
    EXPECT_EQ(Dismiss(kConfirmCaption), kNoGameWarning);
    for (int id : {kFolder, kBrowse, kExecute, int(IDCANCEL)}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kProgress)));

    // Cancel on the confirmation leaves every control as it was.
    UiDriver::SetControlText(dialog, kFolder, Wide(install + "\\"));
    UiDriver::Press(dialog, kExecute);
    ASSERT_TRUE(ui.Answer(ui.WaitForWindow(kConfirmCaption), IDCANCEL));
    for (int id : {kFolder, kBrowse, kExecute, int(IDCANCEL)}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kProgress)));
    EXPECT_FALSE(FileExistsOnDisk(install + "\\new.txt"));

    UiDriver::Press(dialog, IDCANCEL);  // no run: the dialog closes at once
    ExpectExit(2);
}

// A locked destination holds the worker in its prompt; meanwhile the dialog's Cancel asks.
TEST_F(EndToEnd, LockedDestinationAndTheCancelQuestion) {
    struct Case {
        const char* what;
        int question;  // 0: not asked; else the answer to the cancel question
        int prompt;    // the answer to the file prompt (the lock is gone for Retry)
        const wchar_t* endCaption;
        const wchar_t* endText;
        bool secondWritten;
    };
    const Case cases[] = {
        {"retry", 0, IDRETRY, kEndCaption, L"ファイル更新処理が終了しました", true},
        {"cancel the prompt", 0, IDCANCEL, kStopCaption, L"ファイルの更新が出来ませんでした。更新処理を中止します。", false},
        {"question answered Cancel", IDCANCEL, IDRETRY, kEndCaption, L"ファイル更新処理が終了しました", true},
        {"question answered OK", IDOK, IDRETRY, kStopCaption, L"ユーザーにより更新処理を中止しました。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install("locked.txt", "old");
        std::error_code ignored;
        fs::remove(install + "\\second.txt", ignored);
        Patch("locked.txt", "new");
        Patch("second.txt", "second");
        Patch("UpDate.lst", "C\tlocked.txt\r\nC\tsecond.txt\r\n");
        // The source is held: pass 1 asks about it, before anything is written, so the run
        // that the question stops (OK) writes nothing.
        HANDLE lock = CreateFileW(Wide(patch + "\\locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);

        UiDriver run;
        HWND dialog = Open(run, install + "\\");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(Execute(run, dialog));
        HWND prompt = run.WaitForWindow(L"Copy File Access Error");
        ASSERT_TRUE(prompt);
        EXPECT_NE(UiDriver::BoxText(prompt).find(L"\nerrorcode:20\n"), std::wstring::npos) << "sharing violation";
        if (c.question) {
            UiDriver::Press(dialog, IDCANCEL);
            HWND question = run.WaitForWindow(L"アップデート処理の中止");
            ASSERT_TRUE(question);
            EXPECT_EQ(UiDriver::BoxText(question),
                      L"アップデートを中止してよろしいですか？\n（一部のみアップデートされた状態だと不具合が出る可能性があります）");
            ASSERT_TRUE(run.Answer(question, c.question));
            if (c.question == IDOK) {
                // A further Cancel after OK, while the run still goes on, does nothing.
                UiDriver::Press(dialog, IDCANCEL);
                Sleep(300);
                EXPECT_FALSE(FindWindowW(L"#32770", L"アップデート処理の中止"));
                EXPECT_TRUE(IsWindow(dialog));
            }
        }
        CloseHandle(lock);
        ASSERT_TRUE(run.Answer(prompt, c.prompt));
        HWND end = run.WaitForWindow(c.endCaption);
        ASSERT_TRUE(end);
        EXPECT_EQ(UiDriver::BoxText(end), c.endText);
        run.Answer(end, IDOK);
        DWORD code = 1;
        ASSERT_TRUE(run.WaitForExit(&code));
        EXPECT_EQ(Installed("locked.txt"), c.secondWritten ? "new" : "old");
        EXPECT_EQ(FileExistsOnDisk(install + "\\second.txt"), c.secondWritten);
    }
}

// The game is still running: it holds its pack and a loose file open for reading. Before
// anything is written the run asks about each; Cancel leaves the install folder as it was;
// once the game has let go, Retry completes.
TEST_F(EndToEnd, RunningGameHoldsItsFilesNothingIsHalfDone) {
    PackBuilder game;
    game.Add("a.txt", "old a").Add("b.txt", "old b");
    WriteFileBytes(install + "\\game.pak", game.Build());
    Install("r.txt", "old r");
    Patch("r.txt", "new r");
    Patch("a.txt", "new a");
    Patch("new.txt", "new");
    Patch("UpDate.lst", "C\tnew.txt\r\nR\tr.txt\r\nI\tgame.pak\ta.txt\r\n");
    HANDLE heldR = HeldForReading("r.txt");
    HANDLE heldPack = HeldForReading("game.pak");
    ASSERT_NE(heldR, INVALID_HANDLE_VALUE);
    ASSERT_NE(heldPack, INVALID_HANDLE_VALUE);
    std::vector<std::string> before = Snapshot();
    {
        UiDriver run;
        HWND dialog = Open(run, install + "\\");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(Execute(run, dialog));
        HWND prompt = run.WaitForWindow(L"Copy File Access Error");
        ASSERT_TRUE(prompt);
        std::wstring text = UiDriver::BoxText(prompt);
        EXPECT_NE(text.find(Wide(install + "\\r.txt")), std::wstring::npos);
        EXPECT_NE(text.find(L"\nerrorcode:20\n"), std::wstring::npos) << "sharing violation";
        ASSERT_TRUE(run.Answer(prompt, IDCANCEL));
        HWND end = run.WaitForWindow(kStopCaption);
        ASSERT_TRUE(end);
        EXPECT_EQ(UiDriver::BoxText(end), L"ファイルの更新が出来ませんでした。更新処理を中止します。");
        run.Answer(end, IDOK);
        DWORD code = 0;
        ASSERT_TRUE(run.WaitForExit(&code));
        EXPECT_EQ(code, 1u) << "stopped";
        EXPECT_EQ(Snapshot(), before) << "nothing changed";
    }
    UiDriver run;
    HWND dialog = Open(run, install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(run, dialog));
    HWND prompt = run.WaitForWindow(L"Copy File Access Error");
    ASSERT_TRUE(prompt);
    CloseHandle(heldR);
    ASSERT_TRUE(run.Answer(prompt, IDRETRY));
    prompt = run.WaitForWindow(L"Update File Access Error");
    ASSERT_TRUE(prompt);
    EXPECT_NE(UiDriver::BoxText(prompt).find(Wide(install + "\\game.pak")), std::wstring::npos);
    EXPECT_EQ(Snapshot(), before) << "still nothing changed";
    CloseHandle(heldPack);
    ASSERT_TRUE(run.Answer(prompt, IDRETRY));
    HWND end = run.WaitForWindow(kEndCaption);
    ASSERT_TRUE(end);
    EXPECT_EQ(UiDriver::BoxText(end), L"ファイル更新処理が終了しました");
    run.Answer(end, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitForExit(&code));
    EXPECT_EQ(code, 0u) << "done";
    EXPECT_EQ(Installed("r.txt"), "new r");
    EXPECT_EQ(Installed("new.txt"), "new");
    CPackFile pack((install + "\\game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(pack, "a.txt", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "new a");

    // The game started again holds its files while the player reruns the patch: what is in
    // place already is only read, so nothing is asked and nothing is touched, write times too.
    std::vector<HANDLE> gameHolds;
    for (const char* name : {"r.txt", "game.pak", "new.txt"}) {
        gameHolds.push_back(HeldForReading(name));
        ASSERT_NE(gameHolds.back(), INVALID_HANDLE_VALUE) << name;
    }
    std::vector<std::string> applied = Snapshot();
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(install)) times[entry.path().string()] = fs::last_write_time(entry.path());
    UiDriver rerun;
    dialog = Open(rerun, install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(rerun, dialog));
    end = rerun.WaitForWindow(kEndCaption);
    ASSERT_TRUE(end);
    EXPECT_EQ(UiDriver::BoxText(end), L"全データが最新でしたので更新処理は行いませんでした");
    EXPECT_FALSE(FindWindowW(L"#32770", L"Copy File Access Error"));
    EXPECT_FALSE(FindWindowW(L"#32770", L"Update File Access Error"));
    rerun.Answer(end, IDOK);
    ASSERT_TRUE(rerun.WaitForExit(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Snapshot(), applied);
    for (const auto& time : times) EXPECT_EQ(fs::last_write_time(time.first), time.second) << time.first;
    for (HANDLE held : gameHolds) CloseHandle(held);
}

// A pack cut short is damaged: the run stops in its checks, before any loose file is replaced.
TEST_F(EndToEnd, TruncatedPackStopsBeforeAnyChange) {
    PackBuilder game;
    game.Add("a.txt", "old a").Add("b.txt", "old b");
    Bytes pack = game.Build();
    pack.resize(pack.size() - 10);
    WriteFileBytes(install + "\\game.pak", pack);
    Install("r.txt", "old r");
    Patch("r.txt", "new r");
    Patch("a.txt", "new a");
    Patch("UpDate.lst", "R\tr.txt\r\nI\tgame.pak\ta.txt\r\n");
    std::vector<std::string> before = Snapshot();
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kStopCaption), L"更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。");
    ExpectExit(1);
    EXPECT_EQ(Snapshot(), before);
}

// A folder text that is not absolute would find the Tovalune.exe that the patch ships: it gets
// the warning of a folder without the game. One that names the update set itself, with the game
// in it, is an update set unpacked into the install folder and gets a warning of its own.
TEST_F(EndToEnd, FolderTextThatIsNotAnInstallFolderIsRefused) {
    Patch("Tovalune.exe", "shipped with the patch");
    fs::create_directories(patch + "\\sub");
    Patch("sub\\Tovalune.exe", "in a sub-folder");
    Patch("new.txt", "new");
    Patch("UpDate.lst", "C\tnew.txt\r\n");
    std::string upper = patch;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    const std::pair<std::string, const wchar_t*> cases[] = {
        {"", kNoGameWarning},
        {"sub\\", kNoGameWarning},
        {".\\", kNoGameWarning},
        {patch + "\\", kUnpackedWarning},
        {patch, kNoGameWarning},  // the game's name glued to the folder's: no such file
        {upper + "\\", kUnpackedWarning},
        {patch + "\\sub\\..\\", kUnpackedWarning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        UiDriver::SetControlText(dialog, kFolder, Wide(c.first));
        UiDriver::Press(dialog, kExecute);
        EXPECT_EQ(Dismiss(kConfirmCaption), c.second);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kExecute)));
    }
    UiDriver::Press(dialog, IDCANCEL);
    ExpectExit(2);
    EXPECT_FALSE(FileExistsOnDisk(install + "\\new.txt"));
    EXPECT_FALSE(FileExistsOnDisk(patch + "\\sub\\new.txt"));
}

// Players often unpack an update set "here", into the game folder, and start Update.exe there:
// the dialog shows that folder, which is also the update set. The warning says what happened
// and what to do; the dialog stays usable and runs once pointed at another install folder.
TEST_F(EndToEnd, UpdateSetUnpackedIntoTheInstallFolderIsWarned) {
    Patch("Tovalune.exe", "game");
    Patch("new.txt", "new");
    Patch("UpDate.lst", "C\tnew.txt\r\n");
    HWND dialog = Open(patch + "\\");
    ASSERT_TRUE(dialog);
    UiDriver::Press(dialog, kExecute);
    EXPECT_EQ(Dismiss(kConfirmCaption), kUnpackedWarning);
    for (int id : {kFolder, kBrowse, kExecute, int(IDCANCEL)}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kProgress)));

    UiDriver::SetControlText(dialog, kFolder, Wide(install + "\\"));
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_EQ(Installed("new.txt"), "new");
}

// The file error prompts have no owner. One click on the dialog must not send the prompt that
// the run waits on behind it; the stop question comes up in front of an open prompt, and once
// it is answered the prompt is still in front.
TEST_F(EndToEnd, FileErrorPromptStaysInFrontOfTheDialog) {
    Install("locked.txt", "old");
    Patch("locked.txt", "new");
    Patch("second.txt", "second");
    Patch("UpDate.lst", "C\tlocked.txt\r\nC\tsecond.txt\r\n");
    HANDLE lock;
    ASSERT_TRUE(Locked("locked.txt", &lock));
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    // The run waits out the lock as a brief one first, about two seconds for each open.
    HWND prompt = ui.WaitForWindow(L"Copy File Access Error");
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(ui.WaitForForeground(prompt)) << "the prompt comes up in front";
    RECT promptRect;
    GetWindowRect(prompt, &promptRect);
    POINT promptMiddle = {(promptRect.left + promptRect.right) / 2, (promptRect.top + promptRect.bottom) / 2};
    // Without a window manager the X server's focus follows the pointer, and the prompt's own
    // activation may still be on its way: a click that it overtakes is clicked again.
    auto clickTheDialog = [&] {
        POINT onDialog;
        ASSERT_TRUE(UiDriver::VisiblePointOf(dialog, promptRect, &onDialog));
        bool reached = false;
        for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
            UiDriver::ClickAt(onDialog);
            reached = ui.WaitForForeground(dialog, 2000);
        }
        ASSERT_TRUE(reached) << "the click reached the dialog";
        // Its window thread has handled the click to its end, the raise of the window included.
        DWORD_PTR done = 0;
        SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &done);
        EXPECT_FALSE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(UiDriver::IsAbove(prompt, dialog));
        EXPECT_EQ(GetAncestor(WindowFromPoint(promptMiddle), GA_ROOT), prompt);
    };
    clickTheDialog();

    // ｷｬﾝｾﾙ, and Esc (the Cancel command), answered Cancel; then a close from outside answered OK.
    struct Stop {
        const char* what;
        HWND target;
        UINT message;
        WPARAM wParam;
        int answer;
    };
    const Stop stops[] = {
        {"ｷｬﾝｾﾙ", GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, IDCANCEL},
        {"Esc", dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), IDCANCEL},
        {"close", dialog, WM_CLOSE, 0, IDOK},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        clickTheDialog();
        PostMessageW(stop.target, stop.message, stop.wParam, 0);
        HWND question = ui.WaitForWindow(L"アップデート処理の中止");
        ASSERT_TRUE(question);
        EXPECT_TRUE(UiDriver::IsAbove(question, prompt));
        EXPECT_TRUE(UiDriver::IsAbove(prompt, dialog));
        ASSERT_TRUE(ui.Answer(question, stop.answer));
        EXPECT_TRUE(IsWindow(prompt));
        EXPECT_TRUE(UiDriver::IsAbove(prompt, dialog));
    }
    // A further Cancel after OK asks nothing: the prompt is what the run waits on.
    clickTheDialog();
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_FALSE(FindWindowW(L"#32770", L"アップデート処理の中止"));

    CloseHandle(lock);
    ASSERT_TRUE(ui.Answer(prompt, IDCANCEL));
    EXPECT_EQ(Dismiss(kStopCaption), L"ファイルの更新が出来ませんでした。更新処理を中止します。");
    ExpectExit(1);
    EXPECT_EQ(Installed("locked.txt"), "old");
    EXPECT_FALSE(FileExistsOnDisk(install + "\\second.txt"));
}

// The dialog at the screen's DPI, whatever it is (scripts run this also in a prefix at 144
// DPI, with UPDATE_EXPECT_DPI): every control lies inside the client area, and the label and
// the button texts fit their controls in the dialog's font.
TEST_F(EndToEnd, DialogFitsAtTheScreensDpi) {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    if (const char* expected = std::getenv("UPDATE_EXPECT_DPI")) {
        EXPECT_EQ(dpi, std::atoi(expected));
    }
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    RECT client;
    GetClientRect(dialog, &client);
    // 323 dialog units high: at least a pixel and a half each at 96 DPI, in proportion above.
    EXPECT_GE(client.bottom * 96, 323 * 3 / 2 * dpi) << "the dialog does not scale with the DPI";

    for (int id : {int(IDOK), int(IDCANCEL), kFolder, kBrowse, kExecute, kProgress, kLog}) {
        SCOPED_TRACE(id);
        RECT control;
        GetWindowRect(GetDlgItem(dialog, id), &control);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&control), 2);
        EXPECT_GE(control.left, client.left);
        EXPECT_GE(control.top, client.top);
        EXPECT_LE(control.right, client.right);
        EXPECT_LE(control.bottom, client.bottom);
    }

    HFONT font = CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                             0, 0, L"ＭＳ Ｐゴシック");
    HGDIOBJ old = SelectObject(screen, font);
    HWND label = FindWindowExW(dialog, nullptr, L"Static", nullptr);
    for (HWND control : {label, GetDlgItem(dialog, IDCANCEL), GetDlgItem(dialog, kBrowse), GetDlgItem(dialog, kExecute)}) {
        wchar_t chars[256] = {};
        GetWindowTextW(control, chars, 256);
        std::wstring text = chars;
        SCOPED_TRACE(testing::PrintToString(text));
        SIZE extent;
        ASSERT_TRUE(GetTextExtentPoint32W(screen, text.c_str(), int(text.size()), &extent));
        RECT area;
        GetClientRect(control, &area);
        EXPECT_LE(extent.cx, area.right);
        EXPECT_LE(extent.cy, area.bottom);
    }
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);

    SaveScreenshot();
    UiDriver::Press(dialog, IDCANCEL);
    ExpectExit(2);
}

// Names of the list are code page 932 whatever the system's code page: a file named in
// Japanese, whose second byte of "ソ" is 0x5C, is found, copied and recorded in Setup.log as
// the same bytes under ja_JP and under en_US alike.
TEST_F(EndToEnd, JapaneseNamesUnderAnyLocale) {
    const std::string name = "\x90\x56\x8B\x4B\x83\x5C.txt";  // 新規ソ.txt
    const std::wstring wideName = L"新規ソ.txt";
    Install("Setup.log", "");
    HANDLE file = CreateFileW(Wide(patch + "\\").append(wideName).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "jp", 2, &written, nullptr);
    CloseHandle(file);
    Patch("UpDate.lst", "C\t" + name + "\r\n");
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_NE(GetFileAttributesW(Wide(install + "\\").append(wideName).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Installed("Setup.log"), "F\t" + install + "\\" + name + "\r\n");
}

// Enter on the confirmation and Esc typed right after it, before the worker has begun: the Esc
// meets a run that is already marked as started and asks the question, instead of ending the
// dialog under a worker that has yet to read its folder text.
TEST_F(EndToEnd, EscTypedAheadOfTheWorkerAsksTheQuestion) {
    Patch("new.txt", "new");
    Patch("UpDate.lst", "C\tnew.txt\r\n");
    HWND question = EscTypedAhead(ui);
    ASSERT_TRUE(question) << "the dialog ended instead of asking";
    ASSERT_TRUE(ui.Answer(question, IDOK));
    // Stopped at the entry head, or ended if the one entry was done before the answer.
    HWND end = nullptr;
    for (int i = 0; i < 1500 && !end; ++i) {
        end = FindWindowW(L"#32770", kStopCaption);
        if (!end) end = FindWindowW(L"#32770", kEndCaption);
        if (!end) Sleep(20);
    }
    ASSERT_TRUE(end);
    bool stopped = UiDriver::BoxText(end) == L"ユーザーにより更新処理を中止しました。";
    ui.Answer(end, IDOK);
    ExpectExit(stopped ? 1 : 0);
}

// A run that fails its check while the cancel question is open (a failed check does not
// hold): whichever the player answers first, the stop message is seen, and the program ends.
TEST_F(EndToEnd, CheckThatFailsWhileTheQuestionIsOpen) {
    struct Case {
        const char* what;
        bool questionFirst;  // the question is answered before the stop message
        int answer;
    };
    const Case cases[] = {
        {"question OK, then the stop message", true, IDOK},
        {"question Cancel, then the stop message", true, IDCANCEL},
        {"stop message, then question OK", false, IDOK},
        {"stop message, then question Cancel", false, IDCANCEL},
    };
    Patch("UpDate.lst", "C\tmissing.txt\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiDriver run;
        HWND question = EscTypedAhead(run);
        ASSERT_TRUE(question);
        HWND stop = run.WaitForWindow(kStopCaption);
        ASSERT_TRUE(stop) << "the stop message never came";
        EXPECT_EQ(UiDriver::BoxText(stop), L"更新用ファイルが見つかりませんでした。更新処理を中止します。");
        if (c.questionFirst) {
            ASSERT_TRUE(run.Answer(question, c.answer));
            // The stop message is still there to be read, over a dialog that has not gone.
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(IsWindow(stop) && IsWindowVisible(stop));
                Sleep(20);
            }
            ASSERT_TRUE(run.Answer(stop, IDOK));
        } else {
            ASSERT_TRUE(run.Answer(stop, IDOK));
            ASSERT_TRUE(IsWindow(question)) << "the question went with the dialog";
            ASSERT_TRUE(run.Answer(question, c.answer));
        }
        DWORD code = 1234;
        ASSERT_TRUE(run.WaitForExit(&code)) << "the dialog stayed open";
        EXPECT_EQ(code, 1u);
    }
}

// A second copy started while one is open brings that one forward and ends at once, without a
// window of its own; the first one runs as before.
TEST_F(EndToEnd, SecondCopyEndsAndTheFirstRunsOn) {
    Patch("new.txt", "new");
    Patch("UpDate.lst", "C\tnew.txt\r\n");
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    UiDriver second;
    ASSERT_TRUE(second.Start(UpdateExe(), Wide(patch)));
    DWORD code = 1234;
    ASSERT_TRUE(second.WaitForExit(&code)) << "the second copy keeps running";
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_EQ(Installed("new.txt"), "new");
}

// Pack entries as Windows treats the pack file: a file that is no pack is never written (its
// prompt has a real error text), a read-only pack has its attribute cleared, and a pack that a
// scanner holds for a moment during the checks is waited for.
TEST_F(EndToEnd, PackFilesAsWindowsTreatsThem) {
    PackBuilder game;
    game.Add("a.bin", "old");
    WriteFileBytes(install + "\\game.pak", game.Build());
    Install("notes.txt", "not a pack, but long enough for a header");
    Patch("a.bin", "new");

    Patch("UpDate.lst", "N\r\nI\tnotes.txt\ta.bin\r\n");
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    HWND prompt = ui.WaitForWindow(L"Update File Access Error");
    ASSERT_TRUE(prompt);
    std::wstring text = UiDriver::BoxText(prompt);
    EXPECT_NE(text.find(L"\nerrorcode:b\nerrorcomment:"), std::wstring::npos) << text;
    EXPECT_GT(text.size(), text.find(L"errorcomment:") + 14) << "a system text for the code";
    ui.Answer(prompt, IDCANCEL);
    EXPECT_EQ(Dismiss(kStopCaption), L"ファイルの更新が出来ませんでした。更新処理を中止します。");
    ExpectExit(1);
    EXPECT_EQ(Installed("notes.txt"), "not a pack, but long enough for a header");

    Patch("UpDate.lst", "I\tgame.pak\ta.bin\r\n");
    std::wstring pack = Wide(install + "\\game.pak");
    HANDLE lock;
    ASSERT_TRUE(Locked("game.pak", &lock));
    ASSERT_TRUE(SetFileAttributesW(pack.c_str(), FILE_ATTRIBUTE_READONLY));
    UiDriver run;
    HWND second = Open(run, install + "\\");
    ASSERT_TRUE(second);
    ASSERT_TRUE(Execute(run, second));
    Sleep(800);  // the checks meet the lock; it lasts less than the two seconds waited
    CloseHandle(lock);
    HWND end = run.WaitForWindow(kEndCaption);
    ASSERT_TRUE(end) << "stopped instead: the lock was taken for a damaged pack";
    EXPECT_EQ(UiDriver::BoxText(end), L"ファイル更新処理が終了しました");
    run.Answer(end, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitForExit(&code));
    EXPECT_FALSE(GetFileAttributesW(pack.c_str()) & FILE_ATTRIBUTE_READONLY);
    Bytes after = ReadFileBytes(install + "\\game.pak");
    EXPECT_EQ(std::string(after.end() - 3, after.end()), "new");
}

// A set of 5,000 sources (2,000 new files, 2,000 replaced, 1,000 pack entries), with
// "UpDate.sum" and without, through the dialog as a player runs it: with 1,024 open files, more
// than the run can hold open at once. Applied in full, then the same set again changes nothing.
// The files lie in folders of 100, as a game's do: Wine looks through a whole folder for every
// name it does not find as spelled, which makes one folder of thousands slow to fill.
TEST_F(EndToEnd, FiveThousandSourcesWithinAPlayersOpenFiles) {
    auto named = [](const char* kind, int n) {
        return "d" + std::to_string(n / 100) + "\\" + kind + std::to_string(n) + (kind[0] == 'i' ? ".bin" : ".txt");
    };
    for (bool summed : {true, false}) {
        SCOPED_TRACE(summed ? "with UpDate.sum" : "without UpDate.sum");
        fs::remove_all(install);
        fs::remove_all(patch);
        for (int d = 0; d < 20; ++d) {
            fs::create_directories(install + "\\d" + std::to_string(d));
            fs::create_directories(patch + "\\d" + std::to_string(d));
        }
        Install("Tovalune.exe", "game");
        PackBuilder game;
        std::string list;
        std::vector<std::string> names{"UpDate.lst"};
        for (int n = 0; n < 2000; ++n) {
            Patch(named("c", n), "new " + named("c", n));
            Install(named("r", n), "old " + named("r", n));
            Patch(named("r", n), "new " + named("r", n));
            list += "C\t" + named("c", n) + "\r\nR\t" + named("r", n) + "\r\n";
            names.push_back(named("c", n));
            names.push_back(named("r", n));
        }
        for (int n = 0; n < 1000; ++n) {
            game.Add(named("i", n), "old " + named("i", n));
            Patch(named("i", n), "new " + named("i", n));
            list += "I\tgame.pak\t" + named("i", n) + "\r\n";
            names.push_back(named("i", n));
        }
        WriteFileBytes(install + "\\game.pak", game.Build());
        Patch("UpDate.lst", list);
        if (summed) Patch("UpDate.sum", SumOfFiles(patch, names));

        for (const wchar_t* end : {L"ファイル更新処理が終了しました", L"全データが最新でしたので更新処理は行いませんでした"}) {
            UiDriver run;
            HWND dialog = Open(run, install + "\\");
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(Execute(run, dialog));
            // 5,000 entries take a while under Wine: up to ten of the usual waits.
            HWND box = nullptr;
            for (int wait = 0; wait < 10 && !box; ++wait) box = run.WaitForWindow(kEndCaption);
            ASSERT_TRUE(box) << "no end: a prompt or a stop instead";
            EXPECT_EQ(UiDriver::BoxText(box), end);
            run.Answer(box, IDOK);
            DWORD code = 1;
            ASSERT_TRUE(run.WaitForExit(&code));
            EXPECT_EQ(code, 0u);
        }
        for (int n = 0; n < 2000; n += 7) {
            EXPECT_EQ(Installed(named("c", n)), "new " + named("c", n));
            EXPECT_EQ(Installed(named("r", n)), "new " + named("r", n));
        }
        CPackFile pack((install + "\\game.pak").c_str());
        for (int n = 0; n < 1000; n += 7) {
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t size = 0;
            ASSERT_TRUE(ReadEntry(pack, named("i", n).c_str(), &bytes, &size)) << n;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size), "new " + named("i", n));
        }
    }
}

// Read-only destinations as a player's machine has them (the tests run as an ordinary user,
// for whom Wine honours the attribute): an R entry onto a read-only file and an I entry into a
// read-only pack are written, each with its attribute cleared, and nothing is asked.
TEST_F(EndToEnd, ReadOnlyDestinationsAreClearedAndWritten) {
    Install("readme.txt", "old readme");
    WriteFileBytes(install + "\\game.pak", PackBuilder().Add("a.bin", "old").Build());
    Patch("readme.txt", "new readme");
    Patch("a.bin", "new");
    Patch("UpDate.lst", "R\treadme.txt\r\nI\tgame.pak\ta.bin\r\n");
    for (const char* name : {"readme.txt", "game.pak"})
        ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\" + name).c_str(), FILE_ATTRIBUTE_READONLY)) << name;
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_EQ(Installed("readme.txt"), "new readme");
    Bytes pack = ReadFileBytes(install + "\\game.pak");
    EXPECT_EQ(std::string(pack.end() - 3, pack.end()), "new");
    for (const char* name : {"readme.txt", "game.pak"})
        EXPECT_FALSE(GetFileAttributesW(Wide(install + "\\" + name).c_str()) & FILE_ATTRIBUTE_READONLY) << name;
}

// A DLL named like a system DLL in the patch folder, which Windows searches first for a DLL
// that is not a known one, is never loaded: not at start, not by the dialog, not by the folder
// chooser. scripts/wine-session gives Wine that search order (WINEDLLOVERRIDES=uxtheme=n,b).
TEST_F(EndToEnd, DllPlantingInThePatchFolderIsNotLoaded) {
    const std::string planted = PLANTED_DLL_PATH;
    auto copyInto = [](const std::string& from, const std::string& to) {
        ASSERT_TRUE(CopyFileA(("Z:" + from).c_str(), to.c_str(), FALSE)) << from;
    };
    for (char c : planted) ASSERT_NE(c, '\\');
    std::string zPlanted = planted;
    for (char& c : zPlanted) c = c == '/' ? '\\' : c;
    std::string zUpdate = UPDATE_EXE_PATH;
    for (char& c : zUpdate) c = c == '/' ? '\\' : c;
    copyInto(zPlanted, patch + "\\uxtheme.dll");
    copyInto(zUpdate, patch + "\\Update.exe");
    const std::string record = patch + "\\planted-dll-loaded.txt";

    // The DLL does record a load: loaded by path into this test, from a folder of its own and
    // under another name (this process has the system's uxtheme already).
    std::string control = root.Path("control");
    fs::create_directories(control);
    copyInto(zPlanted, control + "\\planted.dll");
    HMODULE loaded = LoadLibraryA((control + "\\planted.dll").c_str());
    ASSERT_TRUE(loaded);
    FreeLibrary(loaded);
    ASSERT_TRUE(FileExistsOnDisk(control + "\\planted-dll-loaded.txt"));

    ASSERT_TRUE(ui.Start(Wide(patch + "\\Update.exe"), Wide(patch)));
    HWND dialog = ui.WaitForWindow(kDialogCaption);
    ASSERT_TRUE(dialog);
    UiDriver::Press(dialog, kBrowse);
    HWND chooser = ui.WaitForOtherDialog(dialog);
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(ui.Answer(chooser, IDCANCEL));
    UiDriver::Press(dialog, IDCANCEL);
    ExpectExit(2);
    EXPECT_FALSE(FileExistsOnDisk(record)) << "the planted uxtheme.dll was loaded";
}

// The folder text as the registry gives it, and the usage text, as the dialog shows them. The
// game's 32-bit installer writes the 32-bit view; Update.exe reads it first, then the 64-bit one.
TEST_F(EndToEnd, FolderTextFromTheRegistryAndUsageText) {
    const wchar_t* gameKey = L"SOFTWARE\\Quillfen\\トヴァルーン";
    wchar_t programFiles[128] = {};
    DWORD size = sizeof programFiles;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir",
                 RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, programFiles, &size);
    struct Case {
        const wchar_t* dir32;  // null: no game key in that view
        const wchar_t* dir64;
        std::wstring shown;
    };
    const Case cases[] = {
        {L"D:\\Games\\X\\", nullptr, L"D:\\Games\\X\\"},
        {L"D:\\Games\\X", nullptr, L"D:\\Games\\X"},
        {L"D:\\Thirty\\", L"D:\\Sixty\\", L"D:\\Thirty\\"},
        {nullptr, L"D:\\Sixty\\", L"D:\\Sixty\\"},
        {L"", L"D:\\Sixty\\", L"D:\\Sixty\\"},
        {nullptr, nullptr, std::wstring(programFiles) + L"\\Quillfen\\トヴァルーン\\"},
    };
    auto setDirectory = [&](REGSAM view, const wchar_t* directory) {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, gameKey, view, 0);
        if (!directory) return;
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, gameKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr), 0);
        RegSetValueExW(key, L"Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(directory),
                       DWORD((wcslen(directory) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    };
    std::string usage;
    for (const char* const* line = kUsageLines; *line; ++line) usage += std::string(*line) + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.shown));
        setDirectory(KEY_WOW64_32KEY, c.dir32);
        setDirectory(KEY_WOW64_64KEY, c.dir64);
        UiDriver run;
        ASSERT_TRUE(run.Start(UpdateExe(), Wide(patch)));
        HWND dialog = run.WaitForWindow(kDialogCaption);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(UiDriver::ControlText(dialog, kFolder), c.shown);
        EXPECT_EQ(UiDriver::ControlText(dialog, kLog), WideFrom932(usage));
        UiDriver::Press(dialog, IDCANCEL);
        DWORD code = 1;
        ASSERT_TRUE(run.WaitForExit(&code));
    }
    setDirectory(KEY_WOW64_32KEY, nullptr);
    setDirectory(KEY_WOW64_64KEY, nullptr);
}

// The publisher's side: patchkit.exe makes the update set from two install trees and checks
// it, then the real Update.exe applies it through its dialog.
void PutWide(const std::wstring& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::string GetWide(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    if (!content.empty()) ReadFile(file, &content[0], DWORD(content.size()), &read, nullptr);
    CloseHandle(file);
    return content;
}

// Runs patchkit.exe in folder; its standard output (code page 932 bytes) goes to *output.
DWORD RunPatchkitExe(const std::wstring& arguments, const std::wstring& folder, std::string* output) {
    std::wstring outPath = folder + L"\\patchkit-output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return DWORD(-1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"\"" + WindowsPath(PATCHKIT_EXE_PATH) + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    DWORD code = DWORD(-1);
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                       &process)) {
        const char* timeout = std::getenv("UPDATE_UI_TIMEOUT_MS");
        WaitForSingleObject(process.hProcess, timeout ? DWORD(std::atoi(timeout)) : 60000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    *output = GetWide(outPath);
    DeleteFileW(outPath.c_str());
    return code;
}

TEST_F(EndToEnd, PatchMadeByPatchkitIsCheckedAndAppliedThroughTheDialog) {
    std::wstring base = Wide(root.path());
    const std::wstring changed = L"\\表\\ソ.txt", added = L"\\表\\新規.txt";
    for (const wchar_t* tree : {L"\\old", L"\\new"}) {
        PutWide(base + tree + L"\\Tovalune.exe", "game");
        PutWide(base + tree + L"\\same.txt", "same");
    }
    PutWide(base + L"\\old\\data.txt", "old data");
    PutWide(base + L"\\new\\data.txt", "new data, longer");
    PutWide(base + L"\\old" + changed, "old");
    PutWide(base + L"\\new" + changed, "new");
    PutWide(base + L"\\new" + added, "added");
    Bytes oldPack = PackBuilder().Add("keep", "k").Add("Change", "c0").Build();
    Bytes newPack = PackBuilder().Add("keep", "k").Add("Change", "c1").Add("sub\\added", "a").Build();
    PutWide(base + L"\\old\\game.pak", std::string(oldPack.begin(), oldPack.end()));
    PutWide(base + L"\\new\\game.pak", std::string(newPack.begin(), newPack.end()));

    std::string output;
    ASSERT_EQ(RunPatchkitExe(L"make old new made", base, &output), 0u) << output;
    const std::string summary =
        "warning: no --exe: the update set has no Update.exe; put one beside \"UpDate.lst\" before shipping\r\n"
        "5 entries: 1 C, 2 R, 2 I; ";
    EXPECT_EQ(output.substr(0, summary.size()), summary);
    EXPECT_NE(output.find(" bytes in the set, "), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), size_t(17))), "written to made\r\n");
    fs::remove_all(fs::path(Wide(install)));
    fs::copy(fs::path(base + L"\\old"), fs::path(Wide(install)), fs::copy_options::recursive);
    ASSERT_EQ(RunPatchkitExe(L"check made install", base, &output), 0u) << output;
    EXPECT_NE(output.find(To932(L"closing: ファイル更新処理が終了しました\r\n")), std::string::npos) << output;

    patch = root.Path("made");
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();

    for (const std::wstring& name : {std::wstring(L"\\data.txt"), changed, added, std::wstring(L"\\same.txt")})
        EXPECT_EQ(GetWide(Wide(install) + name), GetWide(base + L"\\new" + name));
    EXPECT_EQ(ReadPackFile(install + "\\game.pak").contents, ReadPackFile(root.Path("new\\game.pak")).contents);
}

// Deltas end to end: patchkit.exe make --delta ships a changed file and a changed pack entry as
// D and J entries, and the real Update.exe rebuilds both through its dialog, byte for byte.
TEST_F(EndToEnd, DeltaSetMadeByPatchkitIsAppliedThroughTheDialog) {
    std::wstring base = Wide(root.path());
    std::string oldExe, oldEntry;
    for (int n = 0; n < 3000; ++n) oldExe += "line " + std::to_string(n * 7919 % 10007) + "\n";
    for (int n = 0; n < 2000; ++n) oldEntry += "entry " + std::to_string(n * 104729 % 9973) + ";";
    const std::string newExe = oldExe.substr(0, 5000) + "patched" + oldExe.substr(6000) + oldExe.substr(0, 3000);
    const std::string newEntry = "head;" + oldEntry.substr(4000) + oldEntry.substr(0, 3900);
    for (const wchar_t* tree : {L"\\old", L"\\new"}) PutWide(base + tree + L"\\Tovalune.exe", "game");
    PutWide(base + L"\\old\\prog.exe", oldExe);
    PutWide(base + L"\\new\\prog.exe", newExe);
    Bytes oldPack = PackBuilder().Add("keep", "k").Add("big", oldEntry).Build();
    Bytes newPack = PackBuilder().Add("keep", "k").Add("big", newEntry).Build();
    PutWide(base + L"\\old\\game.pak", std::string(oldPack.begin(), oldPack.end()));
    PutWide(base + L"\\new\\game.pak", std::string(newPack.begin(), newPack.end()));

    std::string output;
    ASSERT_EQ(RunPatchkitExe(L"make old new made --delta", base, &output), 0u) << output;
    EXPECT_EQ(GetWide(base + L"\\made\\UpDate.lst"), "D\tprog.exe\r\nP\tpatch.pak\r\nJ\tgame.pak\tbig\tbig\r\nP\r\n");
    EXPECT_NE(output.find(" bytes saved; "), std::string::npos) << output;
    fs::remove_all(fs::path(Wide(install)));
    fs::copy(fs::path(base + L"\\old"), fs::path(Wide(install)), fs::copy_options::recursive);
    ASSERT_EQ(RunPatchkitExe(L"check made install", base, &output), 0u) << output;

    patch = root.Path("made");
    HWND dialog = Open(install + "\\");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Execute(dialog));
    EXPECT_EQ(Dismiss(kEndCaption), L"ファイル更新処理が終了しました");
    ExpectExit();
    EXPECT_TRUE(GetWide(Wide(install) + L"\\prog.exe") == newExe);
    EXPECT_EQ(ReadPackFile(install + "\\game.pak").contents, ReadPackFile(root.Path("new\\game.pak")).contents);
    EXPECT_EQ(GetWide(Wide(install) + L"\\prog.exe~UpDate.new"), "<missing>");
    EXPECT_EQ(GetWide(Wide(install) + L"\\game.pak~UpDate.new"), "<missing>");
}

// Pack entries that Windows folds into one file or cannot create: patchkit.exe refuses them,
// each named, before it writes anything; its JSON is UTF-8 whatever the code page. (Names of
// that kind in a tree cannot be made under Wine, which folds them itself; the native tests
// have them.)
TEST_F(EndToEnd, PatchkitRefusesNamesWindowsCannotHoldAndWritesJsonInUtf8) {
    std::wstring base = Wide(root.path());
    PutWide(base + L"\\old\\a.txt", "1");
    PutWide(base + L"\\new\\a.txt", "2");
    std::string output;
    Bytes pack = PackBuilder()
                     .Add("NUL", "n")
                     .Add("aux.txt", "a")
                     .Add("ok.txt", "o")
                     .Add(To932(L"ＡＢ"), "1")
                     .Add(To932(L"ａｂ"), "2")
                     .Build();
    PutWide(base + L"\\game.pak", std::string(pack.begin(), pack.end()));
    EXPECT_EQ(RunPatchkitExe(L"pack extract game.pak out", base, &output), 1u);
    EXPECT_EQ(output, To932(L"patchkit: refused: a name that Windows makes another file of (a device name to Windows (\"NUL\")): NUL\r\n"
                            L"patchkit: refused: a name that Windows makes another file of (a device name to Windows (\"aux\")): aux.txt\r\n"
                            L"patchkit: refused: names that Windows takes for one file: ＡＢ, ａｂ\r\n"));
    EXPECT_FALSE(fs::exists(fs::path(base + L"\\out\\ok.txt")));

    PutWide(base + L"\\new\\表.txt", "new");
    ASSERT_EQ(RunPatchkitExe(L"make old new made", base, &output), 0u) << output;
    fs::remove_all(fs::path(Wide(install)));
    fs::copy(fs::path(base + L"\\old"), fs::path(Wide(install)), fs::copy_options::recursive);
    PutWide(Wide(install) + L"\\Tovalune.exe", "game");
    RunPatchkitExe(L"check made install --json", base, &output);
    EXPECT_NE(output.find("\"text\":\"C \xE8\xA1\xA8.txt\""), std::string::npos) << output;
    EXPECT_EQ(output.find(To932(L"表")), std::string::npos) << output;
}

// "UpDate.sum" and "UpDate.sig" through the dialog: every refusal stops before any change.
class UpdateSetEndToEnd : public EndToEnd {
protected:
    void SignedSet() {
        Install("old.txt", "old\r\n");
        Install("Setup.log", "");
        Patch("UpDate.lst", kSignedList);
        Patch("new.txt", kSignedNewTxt);
        Patch("old.txt", kSignedOldTxt);
        Patch("UpDate.sum", kSignedSum2);
    }
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(install)) files[entry.path().filename().string()] = Installed(entry.path().filename().string());
        return files;
    }
    // Update.exe as scripts/release makes it: --publisher-key puts the key in as resource 201,
    // --product the product as 202, both RCDATA.
    std::wstring UpdateExeWith(WORD resource, const std::string& bytes, const char* name) {
        std::wstring made = Wide(root.Path(name));
        EXPECT_TRUE(CopyFileW(UpdateExe().c_str(), made.c_str(), FALSE));
        HANDLE update = BeginUpdateResourceW(made.c_str(), FALSE);
        EXPECT_TRUE(update);
        EXPECT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(resource),
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<char*>(bytes.data()),
                                    DWORD(bytes.size())));
        EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
        return made;
    }
    std::wstring KeyedUpdateExe(const std::string& keyDer) { return UpdateExeWith(201, keyDer, "keyed.exe"); }
    // Runs the program through the dialog while "locked.txt" of the install is held: meanwhile
    // runs at the prompt about it, between pass 1 and pass 4; then the lock goes, Retry, and the
    // run must end done.
    void RunHeldAtTheLockedPrompt(const std::function<void()>& meanwhile) {
        HANDLE lock;
        ASSERT_TRUE(Locked("locked.txt", &lock));
        UiDriver run;
        HWND dialog = Open(run, install + "\\");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(Execute(run, dialog));
        HWND prompt = run.WaitForWindow(L"Copy File Access Error");
        ASSERT_TRUE(prompt);
        meanwhile();
        CloseHandle(lock);
        ASSERT_TRUE(run.Answer(prompt, IDRETRY));
        HWND end = run.WaitForWindow(kEndCaption);
        ASSERT_TRUE(end);
        EXPECT_EQ(UiDriver::BoxText(end), L"ファイル更新処理が終了しました");
        run.Answer(end, IDOK);
        DWORD code = 1;
        ASSERT_TRUE(run.WaitForExit(&code));
    }
    // Runs the program through the dialog to its last box; returns "caption|text".
    std::wstring RunTo(const std::wstring& exe) {
        UiDriver run;
        if (!run.Start(exe, Wide(patch))) return L"<no start>";
        HWND dialog = run.WaitForWindow(kDialogCaption);
        if (!dialog) return L"<no dialog>";
        UiDriver::SetControlText(dialog, kFolder, Wide(install + "\\"));
        if (!Execute(run, dialog)) return L"<no confirmation>";
        for (int tries = 0; tries < 600; ++tries) {
            for (const wchar_t* caption : {kEndCaption, kStopCaption}) {
                if (HWND box = FindWindowW(L"#32770", caption)) {
                    std::wstring text = std::wstring(caption) + L"|" + UiDriver::BoxText(box);
                    run.Answer(box, IDOK);
                    DWORD code = 1;
                    run.WaitForExit(&code);
                    return text;
                }
            }
            Sleep(50);
        }
        return L"<no end>";
    }
};

const wchar_t kNotFromPublisher[] =
    L"アップデート中止|更新ファイルが発行元のものであることを確認できませんでした。"
    L"正規の配布元から更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";

std::wstring Damaged(const std::wstring& name) {
    return L"アップデート中止|更新ファイル「" + name + L"」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";
}

TEST_F(UpdateSetEndToEnd, AFlippedByteStopsWithNothingChanged) {
    SignedSet();
    Patch("old.txt", "replacee\r\n");
    auto before = Snapshot();
    EXPECT_EQ(RunTo(UpdateExe()), Damaged(L"old.txt"));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(UpdateSetEndToEnd, AKeyedProgramAppliesOnlyWhatItsKeySigned) {
    std::wstring keyed = KeyedUpdateExe(kKeyC);
    const struct {
        const char* what;
        std::string signature;  // empty: no UpDate.sig
        const char* list;
        std::wstring end;
    } cases[] = {
        {"an altered list", kSigC, "C\tnew.txt\r\nC\told.txt\r\n", Damaged(L"UpDate.lst")},
        {"no signature", "", kSignedList, kNotFromPublisher},
        {"another key's signature", kSigD, kSignedList, kNotFromPublisher},
        {"a good signature", kSigC, kSignedList, L"アップデート終了|ファイル更新処理が終了しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedSet();
        Patch("UpDate.lst", c.list);
        std::error_code ignored;
        fs::remove(patch + "\\UpDate.sig", ignored);
        if (!c.signature.empty()) Patch("UpDate.sig", c.signature);
        auto before = Snapshot();
        EXPECT_EQ(RunTo(keyed), c.end);
        if (c.end.find(L"アップデート中止") == 0) {
            EXPECT_EQ(Snapshot(), before);
        }
    }
    EXPECT_EQ(Installed("new.txt"), kSignedNewTxt);
    EXPECT_EQ(Installed("old.txt"), kSignedOldTxt);
}

// The publisher signs on Windows: patchkit.exe signs with CNG, with a key of either form that
// openssl writes and with one that its keygen makes, and the keyed program applies the set.
// (That openssl verifies the same signatures: tests/tools/patchkit_sign_wine.sh.)
TEST_F(UpdateSetEndToEnd, PatchkitExeSignsWhatTheKeyedProgramApplies) {
    std::wstring base = Wide(root.path());
    const struct {
        const char* what;
        const char* pem;  // null: made by patchkit.exe keygen
        std::string keyDer;
    } cases[] = {
        {"openssl ecparam (SEC1)", kPrivatePemE, kKeyE},
        {"openssl genpkey (PKCS#8)", kPrivatePemF, kKeyF},
        {"patchkit.exe keygen", nullptr, ""},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring key = base + L"\\key-" + std::to_wstring(made) + L".pem";
        std::wstring pub = base + L"\\pub-" + std::to_wstring(made) + L".pem";
        std::string keyDer = c.keyDer, output;
        if (c.pem) {
            PutWide(key, c.pem);
        } else {
            ASSERT_EQ(RunPatchkitExe(L"keygen \"" + key + L"\" \"" + pub + L"\"", base, &output), 0u) << output;
            ASSERT_TRUE(DerFromPem(GetWide(pub), "PUBLIC KEY", &keyDer));
        }
        SignedSet();
        ASSERT_EQ(RunPatchkitExe(L"sign \"" + Wide(patch) + L"\" --key \"" + key + L"\"", base, &output), 0u) << output;
        std::string name = "keyed-" + std::to_string(made++) + ".exe";
        EXPECT_EQ(RunTo(UpdateExeWith(201, keyDer, name.c_str())), L"アップデート終了|ファイル更新処理が終了しました");
        EXPECT_EQ(Installed("old.txt"), kSignedOldTxt);
    }
}

// A program built for another product (scripts/release --product) refuses the game's sets, and
// a signed set of format 1 is refused by a keyed program however genuine its signature.
TEST_F(UpdateSetEndToEnd, ProductAndFormatOfTheSetAreThePrograms) {
    std::wstring other = UpdateExeWith(202, "Quillfen\\Other", "other-product.exe");
    SignedSet();
    auto before = Snapshot();
    EXPECT_EQ(RunTo(other), L"アップデート中止|この更新ファイルは別の製品のためのものです。"
                            L"正規の配布元からこの製品の更新ファイルをダウンロードしてください。更新処理を中止します。");
    EXPECT_EQ(Snapshot(), before);

    std::wstring keyed = UpdateExeWith(201, kKeyA, "keyed-a.exe");
    Patch("UpDate.sum", kSignedSum);
    Patch("UpDate.sig", kSigA);
    EXPECT_EQ(RunTo(keyed), kNotFromPublisher);
    EXPECT_EQ(Snapshot(), before);
}

// The worker is held at the prompt of a locked destination, after pass 1 checked second.txt:
// another program cannot rewrite, rename or delete it then, and what is installed is what was
// checked.
TEST_F(UpdateSetEndToEnd, TheUpdateSetCannotBeRewrittenDuringTheRun) {
    Install("locked.txt", "old");
    Patch("locked.txt", "new");
    Patch("second.txt", "second, as checked");
    Patch("UpDate.lst", "C\tlocked.txt\r\nC\tsecond.txt\r\n");
    Patch("UpDate.sum", SumOfFiles(patch, {"UpDate.lst", "locked.txt", "second.txt"}));
    RunHeldAtTheLockedPrompt([&] {
        std::wstring second = Wide(patch + "\\second.txt"), moved = Wide(patch + "\\moved.txt");
        HANDLE writer = CreateFileW(second.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_FALSE(MoveFileExW(second.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(DeleteFileW(second.c_str()));
    });
    EXPECT_EQ(Installed("second.txt"), "second, as checked");
    EXPECT_EQ(Installed("locked.txt"), "new");
}

// Another program writes "UpDate.lst" while the keyed program starts: the list is never read
// from a copy that can still change under the check, so the run stops with nothing changed.
TEST_F(UpdateSetEndToEnd, AListHeldForWritingStopsWithNothingChanged) {
    std::wstring keyed = KeyedUpdateExe(kKeyC);
    SignedSet();
    Patch("UpDate.sig", kSigC);
    HANDLE writer = CreateFileW(Wide(patch + "\\UpDate.lst").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto before = Snapshot();
    EXPECT_EQ(RunTo(keyed), Damaged(L"UpDate.lst"));
    EXPECT_EQ(Snapshot(), before);
    CloseHandle(writer);
}

// A folder of the set is a symbolic link, pointed at another folder between pass 1 and pass 4
// (while the run asks about a held destination): what is installed is what pass 1 checked.
TEST_F(UpdateSetEndToEnd, ASubfolderRetargetedAfterTheCheckChangesNothing) {
    fs::create_directories(patch + "\\genuine");
    fs::create_directories(patch + "\\forged");
    fs::create_directories(install + "\\sub");
    Patch("genuine\\a.txt", "genuine");
    Patch("forged\\a.txt", "forged!");
    std::wstring link = Wide(patch + "\\sub");
    auto pointAt = [&](const char* folder) {
        RemoveDirectoryW(link.c_str());
        return CreateSymbolicLinkW(link.c_str(), Wide(patch + "\\" + folder).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    };
    if (!pointAt("genuine")) GTEST_SKIP() << "no symbolic link here, error " << GetLastError();
    if (!FileExistsOnDisk(patch + "\\sub\\a.txt"))
        GTEST_SKIP() << "this system makes a symbolic link to a folder that its files cannot be reached through";
    Install("sub\\a.txt", "old");
    Install("locked.txt", "old");
    Patch("locked.txt", "new");
    Patch("UpDate.lst", "R\tlocked.txt\r\nR\tsub\\a.txt\r\n");
    Patch("UpDate.sum", SumOfFiles(patch, {"UpDate.lst", "locked.txt", "sub\\a.txt"}));
    RunHeldAtTheLockedPrompt([&] { EXPECT_TRUE(pointAt("forged")); });
    EXPECT_EQ(Installed("sub\\a.txt"), "genuine");
    EXPECT_EQ(Installed("locked.txt"), "new");
}

// An install folder named with characters that code page 932 has no form for: the run finds
// and writes every file in it, Setup.log records it as Windows' ANSI calls give it in code
// page 932, and a second run changes nothing.
class UnicodeInstallFolder : public EndToEnd, public ::testing::WithParamInterface<const wchar_t*> {
protected:
    std::wstring folder = Wide(root.path()) + L"\\" + GetParam() + L"\\Games\\";

    std::map<std::wstring, std::string> Files() {
        std::map<std::wstring, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder)))
            files[entry.path().wstring()] = GetWide(entry.path().wstring());
        return files;
    }
    void RunThrough(const wchar_t* closing) {
        UiDriver run;
        ASSERT_TRUE(run.Start(UpdateExe(), Wide(patch)));
        HWND dialog = run.WaitForWindow(kDialogCaption);
        ASSERT_TRUE(dialog);
        UiDriver::SetControlText(dialog, kFolder, folder);
        ASSERT_TRUE(Execute(run, dialog));
        HWND end = run.WaitForWindow(kEndCaption);
        ASSERT_TRUE(end);
        EXPECT_EQ(UiDriver::BoxText(end), closing);
        run.Answer(end, IDOK);
        DWORD code = 1;
        ASSERT_TRUE(run.WaitForExit(&code));
        EXPECT_EQ(code, 0u);
    }
};

TEST_P(UnicodeInstallFolder, UpdateAppliesAndRerunChangesNothing) {
    PutWide(folder + L"Tovalune.exe", "game");
    PutWide(folder + L"Setup.log", "F\tC:\\old\r\n");
    PutWide(folder + L"replace.txt", "old");
    PackBuilder game;
    game.Add("Data\\A.bin", "old a");
    Bytes gamePack = game.Build();
    PutWide(folder + L"game.pak", std::string(gamePack.begin(), gamePack.end()));
    PackBuilder source;
    source.Add("Data\\A.bin", "new a");
    WriteFileBytes(patch + "\\src.pak", source.Build());
    PutWide(Wide(patch) + L"\\データ.txt", "new");
    Patch("replace.txt", "replaced");
    Patch("UpDate.lst", "C\t\x83\x66\x81\x5B\x83\x5E.txt\r\nR\treplace.txt\r\nP\tsrc.pak\r\nI\tgame.pak\tData\\A.bin\r\n");

    RunThrough(L"ファイル更新処理が終了しました");
    EXPECT_EQ(GetWide(folder + L"データ.txt"), "new");
    EXPECT_EQ(GetWide(folder + L"replace.txt"), "replaced");
    std::wstring created = folder + L"データ.txt";
    char ansi[600] = {};
    int length = WideCharToMultiByte(932, 0, created.c_str(), int(created.size()), ansi, sizeof ansi, nullptr, nullptr);
    ASSERT_GT(length, 0);
    EXPECT_EQ(GetWide(folder + L"Setup.log"), "F\tC:\\old\r\nF\t" + std::string(ansi, size_t(length)) + "\r\n");
    std::string pack = GetWide(folder + L"game.pak");
    WriteFileBytes(root.Path("read.pak"), ToBytes(pack));
    ReadPack read = ReadPackFile(root.Path("read.pak"));
    ASSERT_EQ(read.contents.size(), 1u);
    EXPECT_EQ(read.contents.begin()->second, "new a");

    std::map<std::wstring, std::string> before = Files();
    RunThrough(L"全データが最新でしたので更新処理は行いませんでした");
    EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, UnicodeInstallFolder, ::testing::Values(L"René", L"김민수"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.index == 0 ? "EAcute" : "Hangul");
                         });

// Whatever can be seen before the first write stops the run before it. Each case compares the
// install folder before and after, through the dialog.
class NothingHalfDoneEndToEnd : public EndToEnd {
protected:
    // Runs through the dialog to its stop message; returns its text.
    std::wstring RunToStop() {
        HWND dialog = Open(install + "\\");
        if (!dialog || !Execute(dialog)) return L"<no run>";
        std::wstring text = Dismiss(kStopCaption);
        ExpectExit(1);
        return text;
    }
    // Starts a run and waits for the file prompt of that caption.
    HWND RunToPrompt(UiDriver& run, const wchar_t* caption) {
        HWND dialog = Open(run, install + "\\");
        if (!dialog || !Execute(run, dialog)) return nullptr;
        return run.WaitForWindow(caption);
    }
    // Answers the prompt and returns the last box's text; the program has ended.
    std::wstring AnswerToEnd(UiDriver& run, HWND prompt, int answer, const wchar_t* caption, DWORD exitCode) {
        if (!run.Answer(prompt, answer)) return L"<prompt stays>";
        HWND end = run.WaitForWindow(caption);
        if (!end) return L"<no end>";
        std::wstring text = UiDriver::BoxText(end);
        run.Answer(end, IDOK);
        DWORD code = 1234;
        EXPECT_TRUE(run.WaitForExit(&code));
        EXPECT_EQ(code, exitCode);
        return text;
    }
    std::string PackEntry(const std::string& name) {
        CPackFile pack((install + "\\game.pak").c_str());
        std::unique_ptr<uint8_t[]> content;
        uint32_t size = 0;
        if (!ReadEntry(pack, name.c_str(), &content, &size)) return "<missing>";
        return std::string(reinterpret_cast<char*>(content.get()), size);
    }
};

// Size and a hash of each file of a folder: a pack of nearly 2 GiB is not read into memory.
std::vector<std::string> Fingerprints(const std::string& folder) {
    std::vector<std::string> files;
    std::vector<uint64_t> words(1 << 17);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        HANDLE file = CreateFileW(entry.path().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        uint64_t hash = 14695981039346656037u, size = 0;
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE && ReadFile(file, words.data(), DWORD(words.size() * 8), &got, nullptr) &&
               got > 0) {
            std::fill(reinterpret_cast<char*>(words.data()) + got, reinterpret_cast<char*>(words.data() + words.size()), 0);
            for (size_t i = 0; i < (got + 7) / 8; ++i) hash = (hash ^ words[i]) * 1099511628211u;
            size += got;
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        files.push_back(entry.path().string() + "=" + std::to_string(size) + ":" + std::to_string(hash));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A pack whose live content alone comes near 2 GiB: one entry, made sparse (Wine writes past
// the end as a hole). Rewriting it compactly makes no room, so the run names it and stops.
TEST_F(NothingHalfDoneEndToEnd, PackThatCannotGrowPast2GiBStopsNamingIt) {
    const uint32_t packLength = (uint32_t(1) << 31) - 4096, contentSize = packLength - 24 - 8 - 20;
    Bytes head(24, 0);
    for (int i = 0; i < 6; ++i) head[size_t(i)] = uint8_t("QVR001"[i]);
    PutLE32(head, 16, packLength - 20);
    PutLE32(head, 20, 20);
    for (char c : std::string("big.bin\0", 8)) head.push_back(uint8_t(c));
    Bytes index = RecordBytes(24, 8, 32, contentSize, 0);
    HANDLE pack = CreateFileW(Wide(install + "\\game.pak").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(pack, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    LARGE_INTEGER indexAt;
    indexAt.QuadPart = packLength - 20;
    EXPECT_TRUE(WriteFile(pack, head.data(), DWORD(head.size()), &written, nullptr));
    EXPECT_TRUE(SetFilePointerEx(pack, indexAt, nullptr, FILE_BEGIN));
    EXPECT_TRUE(WriteFile(pack, index.data(), DWORD(index.size()), &written, nullptr));
    CloseHandle(pack);
    Install("r.txt", "old r");
    Patch("r.txt", "new r");
    Patch("a.txt", std::string(8192, 'a'));
    Patch("UpDate.lst", "R\tr.txt\r\nI\tgame.pak\ta.txt\r\n");
    std::vector<std::string> before = Fingerprints(install);

    EXPECT_EQ(RunToStop(), L"更新先ファイル " + Wide(install) +
                               L"\\game.pak は、この更新で容量の上限（2GB）を超えるため更新できません。"
                               L"ゲームを再インストールしてから、もう一度更新してください。更新処理を中止します。");
    EXPECT_EQ(Fingerprints(install), before);
    EXPECT_FALSE(FileExistsOnDisk(install + "\\game.pak.partial"));
}

// A tmpfs of 1 MiB mounted for the test through a Unix shell, which Wine starts but does not
// follow: its outcome is read from a file it writes last.
class SmallVolume {
public:
    // unique: a name that no other test session uses at the same time (the test's temp folder's)
    explicit SmallVolume(const std::string& unique) {
        std::string name = "/tmp/update-e2e-small-" + unique;
        m_unixPath = name;
        m_outcome = WindowsPath(name + ".outcome");
        std::wstring staged = WindowsPath(name + ".staged");
        Shell("{ /bin/mkdir " + name + " && /bin/mount -t tmpfs -o size=1m tmpfs " + name + " && echo mounted; } >" +
              name + ".staged 2>&1; /bin/mv " + name + ".staged " + name + ".outcome");
        for (int waited = 0; waited < 30000 && m_result.empty(); waited += 50) {
            std::string text = GetWide(m_outcome);
            if (text != "<missing>") m_result = text.empty() ? "mount said nothing" : text;
            Sleep(50);
        }
        if (m_result.empty()) m_result = "the shell that mounts did not answer";
        DeleteFileW(staged.c_str());
        DeleteFileW(m_outcome.c_str());
    }
    ~SmallVolume() {
        Shell("/bin/umount " + m_unixPath + " 2>/dev/null; /bin/rmdir " + m_unixPath + " 2>/dev/null");
        for (int waited = 0; waited < 30000 && StillThere(); waited += 50) Sleep(50);
    }
    bool StillThere() const { return GetFileAttributesW(WindowsPath(m_unixPath).c_str()) != INVALID_FILE_ATTRIBUTES; }
    bool Mounted() const { return m_result == "mounted\n"; }
    const std::string& Result() const { return m_result; }
    std::string Path() const {
        std::wstring path = WindowsPath(m_unixPath);
        return std::string(path.begin(), path.end());
    }

private:
    static void Shell(const std::string& script) {
        std::string commandLine = "sh -c \"" + script + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA("Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    std::string m_unixPath, m_result;
    std::wstring m_outcome;
};

// The install folder on a volume with about 1 MiB free and a new file of 3.5 MiB: the stop
// says how many MB more are needed, rounded up.
TEST_F(NothingHalfDoneEndToEnd, InstallVolumeTooSmallSaysHowMuchSpaceIsMissing) {
    SmallVolume volume(fs::path(root.path()).filename().string());
    if (!volume.Mounted()) GTEST_SKIP() << "no tmpfs of 1 MiB could be mounted: " << volume.Result();
    install = volume.Path();
    Install("Tovalune.exe", "game");
    Install("Setup.log", "");
    const uint64_t added = 3 * 1024 * 1024 + 512 * 1024;
    Patch("big.bin", std::string(size_t(added), 'b'));
    Patch("UpDate.lst", "C\tbig.bin\r\n");
    ULARGE_INTEGER freeBytes;
    ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(install + "\\").c_str(), &freeBytes, nullptr, nullptr));
    ASSERT_LT(freeBytes.QuadPart, uint64_t(1) << 20);
    const uint64_t mib = (added - freeBytes.QuadPart + (1 << 20) - 1) >> 20;
    std::vector<std::string> before = Snapshot();

    EXPECT_EQ(RunToStop(), L"ディスクの空き容量が足りません。あと " + std::to_wstring(mib) +
                               L" MB の空き容量が必要です。空き容量を増やしてから、もう一度更新してください。更新処理を中止します。");
    EXPECT_EQ(mib, 3u);
    EXPECT_EQ(Snapshot(), before);
}

// A source pack that a scanner holds, beside loose files of the same names: the run asks about
// the pack instead of taking the loose files. Cancel changes nothing; Retry, once the pack is
// free, installs the pack's content.
TEST_F(NothingHalfDoneEndToEnd, HeldSourcePackIsAskedAboutNotReplacedByLooseFiles) {
    WriteFileBytes(install + "\\game.pak", PackBuilder().Add("a.txt", "old a").Build());
    WriteFileBytes(patch + "\\src.pak", PackBuilder().Add("a.txt", "pack a").Add("new.txt", "pack new").Build());
    Patch("a.txt", "loose a");
    Patch("new.txt", "loose new");
    Patch("UpDate.lst", "P\tsrc.pak\r\nC\tnew.txt\r\nI\tgame.pak\ta.txt\r\n");
    HANDLE held = CreateFileW(Wide(patch + "\\src.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> before = Snapshot();
    const std::wstring named = L"\nfilename:src.pak\nerrorcode:20\n";
    {
        UiDriver run;
        HWND prompt = RunToPrompt(run, L"Update File Access Error");
        ASSERT_TRUE(prompt);
        EXPECT_NE(UiDriver::BoxText(prompt).find(named), std::wstring::npos) << UiDriver::BoxText(prompt);
        EXPECT_EQ(AnswerToEnd(run, prompt, IDCANCEL, kStopCaption, 1),
                  L"ファイルの更新が出来ませんでした。更新処理を中止します。");
        EXPECT_EQ(Snapshot(), before);
    }
    UiDriver run;
    HWND prompt = RunToPrompt(run, L"Update File Access Error");
    ASSERT_TRUE(prompt);
    EXPECT_NE(UiDriver::BoxText(prompt).find(named), std::wstring::npos) << UiDriver::BoxText(prompt);
    EXPECT_EQ(Snapshot(), before);
    CloseHandle(held);
    EXPECT_EQ(AnswerToEnd(run, prompt, IDRETRY, kEndCaption, 0), L"ファイル更新処理が終了しました");
    EXPECT_EQ(Installed("new.txt"), "pack new");
    EXPECT_EQ(PackEntry("a.txt"), "pack a");
}

// "Setup.log" held for a whole run of 50 new files: the run waits for it once, not for each
// record, keeps the records and asks about the log before its closing message; Retry, once the
// log is free, appends every record in list order.
TEST_F(NothingHalfDoneEndToEnd, HeldSetupLogIsWaitedForOnceAndWrittenAtTheEnd) {
    Install("Setup.log", "F\tC:\\old\r\n");
    std::string list, expectedLog = "F\tC:\\old\r\n";
    for (int i = 0; i < 50; ++i) {
        std::string name = "new" + std::to_string(i) + ".txt";
        Patch(name, "content " + std::to_string(i));
        list += "C\t" + name + "\r\n";
        expectedLog += "F\t" + install + "\\" + name + "\r\n";
    }
    Patch("UpDate.lst", list);
    HANDLE held;
    ASSERT_TRUE(Locked("Setup.log", &held));

    UiDriver run;
    ULONGLONG started = GetTickCount64();
    HWND prompt = RunToPrompt(run, L"Copy File Access Error");
    ULONGLONG took = GetTickCount64() - started;
    ASSERT_TRUE(prompt);
    EXPECT_LT(took, 40000u) << "waited for the log at more than one record (50 x 2 s)";
    EXPECT_FALSE(FindWindowW(L"#32770", kEndCaption)) << "the prompt comes before the closing message";
    EXPECT_NE(UiDriver::BoxText(prompt).find(L"\nfilename:" + Wide(install) + L"\\Setup.log\nerrorcode:20\n"),
              std::wstring::npos)
        << UiDriver::BoxText(prompt);
    EXPECT_EQ(Installed("new49.txt"), "content 49");
    CloseHandle(held);
    EXPECT_EQ(Installed("Setup.log"), "F\tC:\\old\r\n") << "nothing written while it was held";
    EXPECT_EQ(AnswerToEnd(run, prompt, IDRETRY, kEndCaption, 0), L"ファイル更新処理が終了しました");
    EXPECT_EQ(Installed("Setup.log"), expectedLog);
}

}  // namespace
