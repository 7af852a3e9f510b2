#include "ui/win32_run_host.h"

#include <commctrl.h>

#include "res/resource.h"

void Win32RunHost::Attach(HWND dialog, HWND progress) {
    m_dialog = dialog;
    m_progress = progress;
}

std::string Win32RunHost::GetInstallFolderText() {
    char text[256] = {};
    if (!m_dialogGone) SendDlgItemMessageA(m_dialog, IDC_INSTALL_DIR, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

void Win32RunHost::SendToProgress(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_dialogGone) SendMessageA(m_progress, message, wParam, lParam);
}

void Win32RunHost::SetProgressRange(int low, int high) { SendToProgress(PBM_SETRANGE, 0, MAKELPARAM(low, high)); }

void Win32RunHost::SetProgressPos(int position) { SendToProgress(PBM_SETPOS, position, 0); }

void Win32RunHost::SetProgressStep(int step) { SendToProgress(PBM_SETSTEP, step, 0); }

int Win32RunHost::ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                              unsigned style) {
    HWND owner = ownedByDialog && !m_dialogGone ? m_dialog : nullptr;
    return MessageBoxA(owner, text.c_str(), caption, style);
}

void Win32RunHost::CloseDialog() {
    if (!m_dialogGone) SendMessageA(m_dialog, WM_CLOSE, 0, 0);
}
