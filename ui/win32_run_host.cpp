/*
 * Carries a run's progress, prompts and closing from the worker to the dialog. SendMessageW
 * returns only after the dialog's thread has handled the message, so the worker waits while that
 * thread is busy. Attach must supply both windows before the run starts.
 */
#include "ui/win32_run_host.h"

#include <commctrl.h>

#include "platform/cp932_win32.h"
#include "res/resource.h"

void Win32RunHost::Attach(HWND dialog, HWND progress) {
    m_dialog = dialog;
    m_progress = progress;
}

std::string Win32RunHost::GetInstallFolderText() {
    wchar_t text[256] = {};
    // With the dialog gone the buffer stays zeroed, so empty text is converted.
    if (!m_dialogGone) SendDlgItemMessageW(m_dialog, IDC_INSTALL_DIR, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return PathTextFrom(text, 255);
}

void Win32RunHost::SendToProgress(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_dialogGone) SendMessageW(m_progress, message, wParam, lParam);
}

// Each limit travels in 16 bits: 65535 arrives whole, 65536 would become 0.
void Win32RunHost::SetProgressRange(int low, int high) { SendToProgress(PBM_SETRANGE, 0, MAKELPARAM(low, high)); }

void Win32RunHost::SetProgressPos(int position) { SendToProgress(PBM_SETPOS, position, 0); }

void Win32RunHost::SetProgressStep(int step) { SendToProgress(PBM_SETSTEP, step, 0); }

int Win32RunHost::ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                              unsigned style) {
    std::wstring wideText = WideFrom932(text);
    std::wstring wideCaption = WideFrom932(caption);
    if (ownedByDialog) {
        HWND owner = m_dialogGone ? nullptr : m_dialog;
        return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), style);
    }
    // Without an owner, MB_SYSTEMMODAL disables nothing and makes the box topmost; Wine gives
    // the box that style for it, and ignores MB_TOPMOST.
    m_promptOpen = true;
    int answer = MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(),
                             style | MB_SYSTEMMODAL | MB_SETFOREGROUND);
    // OnCancel reads the flag to decide whether its question must be topmost, so it spans exactly
    // the box's lifetime.
    m_promptOpen = false;
    return answer;
}

void Win32RunHost::CloseDialog() {
    if (!m_dialogGone) SendMessageW(m_dialog, WM_CLOSE, 0, 0);
}
