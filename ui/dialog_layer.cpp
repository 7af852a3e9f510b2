#include "ui/dialog_layer.h"

#include <commctrl.h>

#include "platform/system_dlls_win32.h"

namespace {
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp() { g_pApp = this; }

CWinApp* AfxGetApp() { return g_pApp; }

HINSTANCE AfxGetResourceHandle() { return GetModuleHandleW(nullptr); }

void DDX_Control(HWND dialog, int id, CWnd& control) { control.m_hWnd = GetDlgItem(dialog, id); }

INT_PTR CDialog::DoModal() {
    // The progress bar's window class lives in the common controls; register it before the
    // template makes one. Comctl32 is not a known DLL: it is loaded from the system folder.
    using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    if (HMODULE comctl = LoadSystemLibrary(L"comctl32.dll")) {
        auto init = reinterpret_cast<InitCommonControlsExFn>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
        if (init) init(&controls);
    }
    return DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate),
                           m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog() {
    DoDataExchange();
    return TRUE;
}

bool CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR* result) {
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
    *result = TRUE;
    switch (LOWORD(wParam)) {
        case IDOK: OnOK(); return true;
        case IDCANCEL: OnCancel(); return true;
        default: return false;
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
        return dialog->OnInitDialog();
    }
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;
    INT_PTR result = FALSE;
    if (!dialog->OnMessage(message, wParam, lParam, &result)) return FALSE;
    return result;
}
