#pragma once
#include <chrono>
#include <string>

#include "engine/run_host.h"

// The progress bar has 4,001 positions and the eye needs no more than one every frame or so:
// positions go to the dialog only when they differ from the last one sent and at least 15 ms
// after it. A position held back is sent before anything that makes the player wait or look:
// every message box, a hold at an entry head (Flush) and the end of each pass (Flush).
class ProgressThrottle : public RunHost {
public:
    explicit ProgressThrottle(RunHost& host) : m_host(host) {}

    // Sends the position held back, if any.
    void Flush();

    std::string GetInstallFolderText() override { return m_host.GetInstallFolderText(); }
    void SetProgressRange(int low, int high) override { m_host.SetProgressRange(low, high); }
    void SetProgressPos(int position) override;
    void SetProgressStep(int step) override { m_host.SetProgressStep(step); }
    int ShowMessage(bool ownedByDialog, const std::string& text, const char* caption, unsigned style) override;
    void CloseDialog() override { m_host.CloseDialog(); }
    void FileErrorMet(const std::string& fullPath, uint32_t error) override { m_host.FileErrorMet(fullPath, error); }

private:
    void Send(int position);

    RunHost& m_host;
    int m_sent = -1;
    int m_wanted = -1;
    std::chrono::steady_clock::time_point m_sentAt;
};
