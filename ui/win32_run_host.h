#pragma once
#include <windows.h>

#include <atomic>

#include "engine/run_host.h"

// The run host of the real dialog: the worker's requests become messages to the dialog's
// window and its controls. Once the dialog is gone the host leaves it alone: no message
// reaches the destroyed window, and message boxes get no owner.
//
// The file error prompts have no owner, so a click on the dialog would hide them behind it
// while the run waits on them. They are shown topmost and brought to the foreground instead.
class Win32RunHost : public RunHost {
public:
    void Attach(HWND dialog, HWND progress);
    void DialogGone() { m_dialogGone = true; }

    std::string GetInstallFolderText() override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    void SetProgressStep(int step) override;
    int ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                    unsigned style) override;
    void CloseDialog() override;

    // True while the worker waits in a file error prompt.
    bool PromptOpen() const { return m_promptOpen; }

private:
    void SendToProgress(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_dialog = nullptr;
    HWND m_progress = nullptr;
    std::atomic<bool> m_dialogGone{false};
    std::atomic<bool> m_promptOpen{false};
};
