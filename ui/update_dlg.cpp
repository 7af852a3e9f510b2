#include "ui/update_dlg.h"

#include <shlobj.h>

#include <string>

#include "engine/run_control.h"
#include "platform/os_services.h"
#include "res/resource.h"
#include "ui/folder_text.h"
#include "ui/install_folder.h"
#include "ui/usage_text.h"
#include "ui/win32_registry.h"
#include "ui/win32_run_host.h"

CUpdateDlg* g_pUpdateDlg = nullptr;
HWND g_hUpdateDlg = nullptr;

namespace {

constexpr char kConfirmCaption[] = "アップデート確認";
Win32RunHost g_runHost;

std::string LoadResourceString(UINT id) {
    char text[256] = {};
    LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
    return text;
}

std::string ControlText(HWND dialog, int id) {
    char text[256] = {};
    SendDlgItemMessageA(dialog, id, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// Folders compare by their full path names, without regard to case or a final backslash.
bool NamesTheCurrentFolder(const std::string& folder) {
    char full[MAX_PATH] = {};
    char current[MAX_PATH] = {};
    DWORD fullLength = GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
    DWORD currentLength = GetCurrentDirectoryA(MAX_PATH, current);
    if (fullLength == 0 || fullLength >= MAX_PATH || currentLength == 0 || currentLength >= MAX_PATH)
        return false;
    std::string a = full;
    std::string b = current;
    while (EndsInBackslash(a)) a.pop_back();
    while (EndsInBackslash(b)) b.pop_back();
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace

CUpdateDlg::CUpdateDlg(CWnd* parent) : CDialog(IDD_UPDATE_DIALOG, parent) {
    // There is no icon 128 in the resources: the handle stays null and the dialog shows none.
    m_hIcon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

void CUpdateDlg::DoDataExchange() { DDX_Control(m_hWnd, IDC_PROGRESS, m_progress); }

BOOL CUpdateDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    Win32Registry registry;
    std::string folder = FindInstallFolder(registry, LoadResourceString(IDS_REGISTRY_KEY),
                                           LoadResourceString(IDS_INSTALL_SUBFOLDER));
    SendDlgItemMessageA(m_hWnd, IDC_INSTALL_DIR, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    FillUsageText();
    return TRUE;
}

void CUpdateDlg::FillUsageText() {
    SendDlgItemMessageA(m_hWnd, IDC_LOG, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    HWND log = GetDlgItem(m_hWnd, IDC_LOG);
    for (const char* const* line = kUsageLines; *line; ++line) {
        int length = GetWindowTextLengthA(log);
        SendDlgItemMessageA(m_hWnd, IDC_LOG, EM_SETSEL, length, length);
        std::string text = std::string(*line) + "\r\n";
        SendDlgItemMessageA(m_hWnd, IDC_LOG, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void CUpdateDlg::OnExecute() {
    std::string folder = ControlText(m_hWnd, IDC_INSTALL_DIR);
    std::string path = folder + LoadResourceString(IDS_GAME_EXE);
    // A relative folder, or the update set itself, would find the Tovalune.exe that a patch
    // ships and compare the update set with itself.
    if (!IsAbsoluteFolderText(folder) || NamesTheCurrentFolder(folder) || !FileExists(path.c_str())) {
        MessageBoxA(m_hWnd, "インストール情報が見つかりませんでした。インストールしたフォルダを指定してください",
                    kConfirmCaption, MB_ICONWARNING);
        return;
    }
    if (MessageBoxA(m_hWnd, "ファイルを更新します。よろしいですか？", kConfirmCaption, MB_OKCANCEL) != IDOK)
        return;
    EnableWindow(GetDlgItem(m_hWnd, IDC_INSTALL_DIR), FALSE);
    ShowWindow(GetDlgItem(m_hWnd, IDC_PROGRESS), SW_SHOW);
    EnableWindow(GetDlgItem(m_hWnd, IDC_BROWSE), FALSE);
    EnableWindow(GetDlgItem(m_hWnd, IDC_EXECUTE), FALSE);
    g_pUpdateDlg = this;
    g_hUpdateDlg = m_hWnd;
    g_runHost.Attach(m_hWnd, m_progress.m_hWnd);
    g_pRunHost = &g_runHost;
    // Marked here, before the worker exists: an Esc typed ahead, or the window going, now
    // asks or stops the run instead of ending the dialog under a worker yet to start.
    g_bRunning = true;
    if (!g_Worker.Start()) g_bRunning = false;
}

void CUpdateDlg::OnCancel() {
    if (!g_bRunning) {
        CDialog::OnCancel();
        return;
    }
    if (g_Worker.m_bAbort) return;
    HoldWorker();
    int answer = MessageBoxA(m_hWnd,
                             "アップデートを中止してよろしいですか？\n（一部のみアップデートされた状態だと不具合が出る可能性があります）",
                             "アップデート処理の中止", MB_OKCANCEL);
    if (answer != IDOK) {
        ReleaseWorker();
        return;
    }
    // Decided before the worker is released: a worker that wakes and stops at once clears
    // g_bRunning itself, and its own stop message and close must still be seen.
    bool runEndedWhileAsking = !g_bRunning;
    g_Worker.m_bAbort = true;
    ReleaseWorker();
    if (runEndedWhileAsking) CDialog::OnCancel();
}

BOOL CUpdateDlg::DestroyWindow() {
    if (g_bRunning) g_Worker.m_bAbort = true;
    return CDialog::DestroyWindow();
}

bool CUpdateDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    switch (message) {
        case WM_PAINT:
            if (!IsIconic(m_hWnd)) return false;
            OnPaint();
            *result = TRUE;
            return true;
        case WM_QUERYDRAGICON:
            *result = reinterpret_cast<INT_PTR>(m_hIcon);
            return true;
        case WM_DESTROY:
            // However the window goes, a run still under way is asked to stop.
            if (g_bRunning) g_Worker.m_bAbort = true;
            return false;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_BROWSE) {
                OnBrowse();
                *result = TRUE;
                return true;
            }
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_EXECUTE) {
                OnExecute();
                *result = TRUE;
                return true;
            }
            break;
        default: break;
    }
    return CDialog::OnMessage(message, wParam, lParam, result);
}

void CUpdateDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_hWnd, &client);
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

int CALLBACK CUpdateDlg::BrowseCallback(HWND chooser, UINT message, LPARAM, LPARAM callbackData) {
    if (message == BFFM_INITIALIZED && callbackData)
        SendMessageA(chooser, BFFM_SETSELECTIONA, TRUE, callbackData);
    return 0;
}

void CUpdateDlg::OnBrowse() {
    char current[256] = {};
    SendDlgItemMessageA(m_hWnd, IDC_INSTALL_DIR, WM_GETTEXT, sizeof current, reinterpret_cast<LPARAM>(current));
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator))) return;
    LPITEMIDLIST desktop = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop))) {
        allocator->Release();
        return;
    }
    // The chooser fills MAX_PATH bytes; the backslash is added to a copy, so a 259-byte path
    // keeps it too.
    char path[MAX_PATH] = {};
    BROWSEINFOA info = {};
    info.hwndOwner = AfxGetApp() && AfxGetApp()->m_pMainWnd ? AfxGetApp()->m_pMainWnd->m_hWnd : m_hWnd;
    info.pidlRoot = desktop;
    info.pszDisplayName = path;
    info.lpszTitle = "インストールフォルダの選択";
    info.ulFlags = BIF_BROWSEINCLUDEFILES;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(current);
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (chosen) {
        SHGetPathFromIDListA(chosen, path);
        std::string folder = WithTrailingBackslash(path);
        SendDlgItemMessageA(m_hWnd, IDC_INSTALL_DIR, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        allocator->Free(chosen);
    }
    allocator->Free(desktop);
    allocator->Release();
}

BOOL CUpdateApp::InitInstance() {
    CUpdateDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The window is gone. A worker still running was asked to stop when it went; keep it away
    // from the dialog and let it reach its next entry head, so that no file is left half done.
    g_runHost.DialogGone();
    if (g_Worker.m_hThread) JoinThread(g_Worker.m_hThread);
    m_pMainWnd = nullptr;
    return FALSE;
}
