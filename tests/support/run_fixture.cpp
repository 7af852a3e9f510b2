#include "tests/support/run_fixture.h"

#include <filesystem>

#include "engine/run_control.h"
#include "pack/pack_entry_update.h"
#include "platform/win_values.h"
#include "tests/support/signed_set.h"

const char kEndChanged[] = "ファイル更新処理が終了しました";
const char kEndUpToDate[] = "全データが最新でしたので更新処理は行いませんでした";
const char kEndCaption[] = "アップデート終了";
const char kStopCaption[] = "アップデート中止";
const char kStopList[] = "更新ファイルリストが正常に取得出来ませんでした。更新処理を中止します。";
const char kStopSource[] = "更新用ファイルが見つかりませんでした。更新処理を中止します。";
const char kStopDestination[] = "更新先ファイルが見つかりませんでした。更新処理を中止します。";
const char kStopDamaged[] =
    "更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。";
const char kStopUser[] = "ユーザーにより更新処理を中止しました。";
const char kStopCancelled[] = "ファイルの更新が出来ませんでした。更新処理を中止します。";

namespace fs = std::filesystem;

void RunFixture::SetUp() {
    fs::create_directories(root.Path("install"));
    fs::create_directories(root.Path("patch"));
    install = root.Path("install") + std::string(1, char(fs::path::preferred_separator));
    patch = root.Path("patch");
    host.SetFolder(install);
    m_savedDir = fs::current_path().string();
    fs::current_path(patch);
    g_nUpdatedCount = 0;
    g_Worker.m_bAbort = false;
    g_bRunning = false;
    g_pRunHost = &host;
}

void RunFixture::TearDown() {
    fs::current_path(m_savedDir);
    g_pRunHost = nullptr;
}

std::shared_ptr<CFileHandle> RunFixture::HoldInPassFour(
    const std::string& target, ScriptedHost& on,
    std::function<void(const ScriptedHost::Message&)> then) {
    Install("gate.txt", "old");
    Patch("gate.txt", "new");
    auto gate = std::make_shared<CFileHandle>();
    EXPECT_TRUE(gate->OpenRead(Installed("gate.txt").c_str()));
    auto held = std::make_shared<CFileHandle>();
    on.Answer(IDRETRY);
    std::string path = Installed(target);
    on.OnMessage([gate, held, path, then, &on](const ScriptedHost::Message& message) {
        if (gate->IsOpen()) {
            gate->Close();
            EXPECT_TRUE(held->OpenWrite(path.c_str()));
            on.LetThisOneThrough();  // the gate's prompt is never held
            return;
        }
        if (then) then(message);
    });
    return held;
}

void RunFixture::EmptyFolders() {
    std::filesystem::remove_all(root.Path("install"));
    std::filesystem::create_directories(root.Path("install"));
    for (const auto& entry : std::filesystem::directory_iterator(root.Path("patch")))
        std::filesystem::remove_all(entry.path());
}

std::map<std::string, std::string> RunFixture::InstallSnapshot() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path("install"))) {
        if (!entry.is_regular_file()) continue;
        Bytes b = ReadFileBytes(entry.path().string());
        files[entry.path().filename().string()] = std::string(b.begin(), b.end());
    }
    return files;
}

std::string RunFixture::SumOfPatched(const std::vector<std::string>& names) {
    return SumOfFiles(patch, names);
}

uint32_t RunFixture::RunWorker() { return UpdateWorker(&g_Worker); }

std::vector<std::string> RunFixture::Boxes() {
    std::vector<std::string> boxes;
    for (const ScriptedHost::Message& m : host.Messages())
        boxes.push_back(m.caption + "|" + m.text);
    return boxes;
}
