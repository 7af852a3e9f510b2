// The update run: one worker thread reads the update list and walks it four times.
//   pass 1  every source of C, R and I exists (following the P entries as pass 4 will)
//   pass 2  every destination of R and I exists, while the E/N check switch is on
//   pass 3  every destination pack of I carries the pack signature, while the switch is on
//   pass 4  apply the entries in order, holding at each entry head while the dialog asks
// Passes 1 to 3 change nothing, so a failed check stops the run before any file is touched.
#include <map>
#include <string>
#include <vector>

#include "engine/full_path.h"
#include "engine/loose_file.h"
#include "engine/progress_throttle.h"
#include "engine/run_control.h"
#include "engine/run_host.h"
#include "engine/source_pack.h"
#include "engine/stop_text.h"
#include "engine/update_list.h"
#include "engine/update_set_check.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/os_services.h"

namespace {

constexpr int kProgressPerPass = 1000;
constexpr int kProgressEnd = 4000;

class UpdateRun {
public:
    explicit UpdateRun(RunHost& host) : m_host(host) {}

    // Whatever escapes the passes (memory running out on a hostile file, say) ends the run
    // with a stop message like a cancelled entry, never with a crash of the program.
    uint32_t Run() {
        try {
            return RunPasses();
        } catch (...) {
            return StopWith(Stop::Cancelled);
        }
    }

private:
    uint32_t RunPasses() {
        g_bRunning = true;
        if (!g_hPauseEvent) g_hPauseEvent = CreatePauseEvent();
        if (EventHandle event = g_hPauseEvent) SignalEvent(event);
        m_folder = m_host.GetInstallFolderText();
        if (m_folder.size() > kMaxFullPath) m_folder.resize(kMaxFullPath);

        // "UpDate.sum" and "UpDate.sig" are read, and the list held, before the list is loaded.
        if (!m_setCheck.Prepare()) return StopWithText(m_setCheck.StopText());
        if (!LoadUpdateList()) return StopWith(Stop::ListFailed);
        m_host.SetProgressRange(0, kProgressEnd);
        m_host.SetProgressPos(0);
        m_host.SetProgressStep(1);

        if (!CheckSources())
            return m_setCheck.Failed() ? StopWithText(m_setCheck.StopText()) : StopWith(Stop::SourceMissing);
        m_host.Flush();
        if (!CheckDestinations(2, [](const std::string& full) { return FileExists(full.c_str()); },
                               "RI"))
            return StopWith(Stop::DestinationMissing);
        m_host.Flush();
        if (!CheckDestinations(3, HasPackSignatureAt, "I")) return StopWith(Stop::DamagedPack);
        m_host.Flush();

        CountLaterPackEntries();
        for (int i = 0; i < g_nEntryCount; ++i) {
            // Held while the cancel question is open: the bar shows where the run stands.
            if (IsWorkerHeld()) m_host.Flush();
            WaitWhileHeld();
            if (g_Worker.m_bAbort) return StopWith(Stop::UserAbort);
            if (!Apply(i)) return StopWith(Stop::Cancelled);
            SetProgress(4, i);
        }

        m_host.Flush();
        m_host.SetProgressPos(kProgressEnd);
        m_host.Flush();
        ReleaseSourcePack(&g_pSourcePack);
        m_packs.Clear();
        // A cancel question still open is answered first; its answer no longer changes the end.
        WaitWhileHeld();
        g_bRunning = false;
        m_host.ShowMessage(true,
                           ClosingText(g_nUpdatedCount != 0),
                           "アップデート終了", MB_OK);
        m_host.CloseDialog();
        return 1;
    }

    uint32_t StopWith(Stop stop) { return StopWithText(StopText(stop)); }

    uint32_t StopWithText(const std::string& text) {
        ReleaseSourcePack(&g_pSourcePack);
        m_packs.Clear();
        g_bRunning = false;
        m_host.ShowMessage(true, text, "アップデート中止", MB_ICONWARNING);
        m_host.CloseDialog();
        return 0;
    }

    void SetProgress(int pass, int index) {
        m_host.SetProgressPos(kProgressPerPass * (pass - 1) +
                              static_cast<int>((1000.0 / g_nEntryCount) * index));
    }

    bool CheckSources() {
        CPackFile* passPack = nullptr;
        bool ok = m_setCheck.CheckList();
        for (int i = 0; i < g_nEntryCount && ok; ++i) {
            switch (g_chCommand[i]) {
                case 'P':
                    ok = m_setCheck.CheckSourcePack(g_strArg1[i]);
                    SelectSourcePack(&passPack, g_strArg1[i]);
                    break;
                case 'C':
                case 'R': ok = SourceExists(passPack, g_strArg1[i]) && m_setCheck.CheckSource(passPack, g_strArg1[i]); break;
                case 'I': ok = SourceExists(passPack, g_strArg2[i]) && m_setCheck.CheckSource(passPack, g_strArg2[i]); break;
                default: break;
            }
            if (ok) SetProgress(1, i);
        }
        ReleaseSourcePack(&passPack);
        return ok;
    }

    // Passes 2 and 3: each starts with the check switch on; E sets it, N clears it.
    template <typename Check>
    bool CheckDestinations(int pass, Check check, const char* checkedLetters) {
        bool checking = true;
        // Many entries name the same pack: each path is looked at once per pass.
        std::map<std::string, bool> checked;
        for (int i = 0; i < g_nEntryCount; ++i) {
            char letter = g_chCommand[i];
            if (letter == 'E') checking = true;
            if (letter == 'N') checking = false;
            bool mustCheck = checking && letter != 0 && std::string(checkedLetters).find(letter) != std::string::npos;
            if (mustCheck) {
                std::string full;
                if (!BuildFullPath(m_folder, g_strArg1[i], &full)) return false;
                auto known = checked.find(full);
                bool passed = known != checked.end() ? known->second : (checked[full] = check(full));
                if (!passed) return false;
            }
            SetProgress(pass, i);
        }
        return true;
    }

    bool Apply(int i) {
        switch (g_chCommand[i]) {
            case 'C': return CopyLooseFile(m_host, m_folder, g_strArg1[i]);
            case 'R': return ReplaceLooseFile(m_host, m_folder, g_strArg1[i]);
            case 'P': SelectSourcePack(&g_pSourcePack, g_strArg1[i]); return true;
            case 'I':
                return UpdatePackEntryWithRetry(m_host, m_packs, m_folder, g_strArg1[i], g_strArg2[i], g_strArg3[i],
                                                m_laterIntoSamePack[size_t(i)]);
            default: return true;
        }
    }

    // For each I entry, how many I entries after it go into the same pack (names compared
    // with ASCII letters folded, as pack names are): an add leaves room for them.
    void CountLaterPackEntries() {
        m_laterIntoSamePack.assign(size_t(g_nEntryCount), 0);
        std::map<std::string, uint32_t> seen;
        for (int i = g_nEntryCount - 1; i >= 0; --i) {
            if (g_chCommand[i] != 'I') continue;
            m_laterIntoSamePack[size_t(i)] = seen[FoldedPackName(g_strArg1[i])]++;
        }
    }

    ProgressThrottle m_host;
    UpdateSetCheck m_setCheck;
    std::string m_folder;
    PackUpdates m_packs;
    std::vector<uint32_t> m_laterIntoSamePack;
};

}  // namespace

uint32_t UpdateWorker(void* /*param*/) {
    try {
        UpdateRun run(*g_pRunHost);
        return run.Run();
    } catch (...) {
        // Not even the stop message could be shown: the dialog's Cancel still closes it.
        g_bRunning = false;
        return 0;
    }
}
