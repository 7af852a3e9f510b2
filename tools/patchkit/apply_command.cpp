// patchkit apply PATCH INSTALL [--retry N] [--product NAME]: the update run of Update.exe
// without its dialog, as a program built for that product (scripts/release --product).
// Starting the command is the confirmation; prompts are answered on the command line's terms.
#include <cstdlib>
#include <memory>

#include "engine/full_path.h"
#include "engine/install_folder.h"
#include "engine/product.h"
#include "engine/run_control.h"
#include "engine/run_host.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The run's dialog on a console: texts are printed, Retry/Cancel prompts are answered Retry
// while retries are left, then Cancel; the bar follows the run's 0..4000 position.
class ConsoleRunHost : public RunHost {
public:
    ConsoleRunHost(const std::string& folder, int retries) : m_folder(folder), m_nRetriesLeft(retries) {}
    std::string GetInstallFolderText() override { return m_folder; }
    void SetProgressRange(int low, int high) override {
        m_low = low;
        // The run's bar counts positions over its passes, not bytes.
        m_progress.reset(new ConsoleProgress("apply", uint64_t(high - low), "bar positions"));
    }
    void SetProgressPos(int position) override {
        if (m_progress) m_progress->Set(uint64_t(position - m_low));
    }
    void SetProgressStep(int) override {}
    int ShowMessage(bool, const std::string& text, const char* caption, unsigned style) override {
        if (m_progress) m_progress->Finish();
        PrintOut(std::string("[") + caption + "] " + ShownMixed(text) + "\n");
        if ((style & 0xF) != MB_RETRYCANCEL) return IDOK;
        bool retry = m_nRetriesLeft > 0;
        if (retry) --m_nRetriesLeft;
        PrintOut(retry ? "-> retry\n" : "-> cancel\n");
        return retry ? IDRETRY : IDCANCEL;
    }
    void CloseDialog() override {}

private:
    std::string m_folder;
    int m_nRetriesLeft;
    int m_low = 0;
    std::unique_ptr<ConsoleProgress> m_progress;
};

int Failed(const std::string& message) {
    PrintErr("patchkit: " + message + "\n");
    return kExitFailed;
}

}  // namespace

std::string InstallFolderRefusal(const std::string& folder, const std::string& patch) {
    switch (FitOfInstallFolder(folder, kGameProgramName, patch)) {
        case InstallFolderFit::Taken: return std::string();
        case InstallFolderFit::NoGameProgram:
            // The dialog's warning does not say what it looked for; the publisher is told.
            return std::string("インストール情報が見つかりませんでした。インストールしたフォルダを指定してください") +
                   " (the game's program \"" + kGameProgramName + "\" is not in the folder)";
        case InstallFolderFit::UpdateSetItself:
            return "the install folder is the update set itself: unpack the update set into another folder";
    }
    return std::string();
}

int RunApply(const std::vector<std::string>& args) {
    int retries = 0;
    std::vector<std::string> places;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--retry" && i + 1 < args.size()) {
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 1000000) return Usage();
            retries = int(n);
        } else if (args[i] == "--product" && i + 1 < args.size()) {
            g_strProduct = args[++i];
        } else if (args[i].compare(0, 2, "--") == 0) {
            return UnknownOption(args[i]);
        } else {
            places.push_back(args[i]);
        }
    }
    if (places.size() != 2) return Usage();
    std::string patch, folder;
    if (!FullFolderPath(places[0], &patch)) return Failed("no such folder: " + Shown(places[0]));
    if (!FullFolderPath(places[1], &folder)) return Failed("no such folder: " + Shown(places[1]));
    std::string refusal = InstallFolderRefusal(folder, patch);
    if (!refusal.empty()) return Failed(refusal + ": " + Shown(places[1]));
    if (folder.size() > kMaxFullPath) return Failed("the install folder's path is longer than 255 bytes");
    if (!ChangeFolder(patch)) return Failed("cannot enter the folder: " + Shown(places[0]));

    ConsoleRunHost host(folder, retries);
    g_pRunHost = &host;
    uint32_t finished = UpdateWorker(nullptr);
    return finished ? kExitOk : kExitFailed;
}
