#include "ui/update_dlg.h"

#include <shlobj.h>

#include <string>

#include "engine/run_control.h"
#include "platform/cp932_win32.h"
#include "platform/os_services.h"
#include "res/resource.h"
#include "engine/install_folder.h"
#include "engine/usage_text.h"
#include "ui/win32_registry.h"
#include "ui/win32_run_host.h"

namespace {

constexpr wchar_t kConfirmCaption[] = L"アップデート確認";
Win32RunHost g_runHost;

// Strings and window texts come from Windows as wide text; the program works on code page 932
// bytes, the folder text as path text cut to the 255 bytes of its buffer.
std::wstring LoadWideResourceString(UINT id) {
    wchar_t text[256] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 256);
    return text;
}

std::string LoadResourceString(UINT id) { return To932(LoadWideResourceString(id)); }

std::wstring WideControlText(HWND dialog, int id) {
    wchar_t text[256] = {};
    SendDlgItemMessageW(dialog, id, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return text;
}

std::string ControlText(HWND dialog, int id) { return PathTextFrom(WideControlText(dialog, id), 255); }

void SetControlText(HWND dialog, int id, const std::wstring& text) {
    SendDlgItemMessageW(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

CUpdateDlg::CUpdateDlg(CWnd* parent) : CDialog(IDD_UPDATE_DIALOG, parent) {
    // There is no icon 128 in the resources: the handle stays null and the dialog shows none.
    m_hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

void CUpdateDlg::DoDataExchange() { DDX_Control(m_hWnd, IDC_PROGRESS, m_progress); }

BOOL CUpdateDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    Win32Registry registry;
    std::string folder = FindInstallFolder(registry, LoadResourceString(IDS_REGISTRY_KEY),
                                           LoadResourceString(IDS_INSTALL_SUBFOLDER));
    SetControlText(m_hWnd, IDC_INSTALL_DIR, WideFrom932(folder));
    FillUsageText();
    return TRUE;
}

void CUpdateDlg::FillUsageText() {
    SetControlText(m_hWnd, IDC_LOG, L"");
    HWND log = GetDlgItem(m_hWnd, IDC_LOG);
    for (const char* const* line = kUsageLines; *line; ++line) {
        int length = GetWindowTextLengthW(log);
        SendDlgItemMessageW(m_hWnd, IDC_LOG, EM_SETSEL, length, length);
        std::wstring text = WideFrom932(*line) + L"\r\n";
        SendDlgItemMessageW(m_hWnd, IDC_LOG, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void CUpdateDlg::OnExecute() {
    // The update set is the current folder: the program is started from it.
    switch (FitOfInstallFolder(ControlText(m_hWnd, IDC_INSTALL_DIR), LoadResourceString(IDS_GAME_EXE), ".")) {
        case InstallFolderFit::UpdateSetItself:
            MessageBoxW(m_hWnd, LoadWideResourceString(IDS_UPDATE_SET_IN_INSTALL_FOLDER).c_str(), kConfirmCaption,
                        MB_ICONWARNING);
            return;
        case InstallFolderFit::NoGameProgram:
            MessageBoxW(m_hWnd, L"インストール情報が見つかりませんでした。インストールしたフォルダを指定してください",
                        kConfirmCaption, MB_ICONWARNING);
            return;
        case InstallFolderFit::Taken: break;
    }
    if (MessageBoxW(m_hWnd, L"ファイルを更新します。よろしいですか？", kConfirmCaption, MB_OKCANCEL) != IDOK)
        return;
    EnableWindow(GetDlgItem(m_hWnd, IDC_INSTALL_DIR), FALSE);
    ShowWindow(GetDlgItem(m_hWnd, IDC_PROGRESS), SW_SHOW);
    EnableWindow(GetDlgItem(m_hWnd, IDC_BROWSE), FALSE);
    EnableWindow(GetDlgItem(m_hWnd, IDC_EXECUTE), FALSE);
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
    // A file error prompt that the worker waits in is topmost: the question comes up in front
    // of it, topmost too, and the prompt is still in front when the question is answered.
    UINT inFront = g_runHost.PromptOpen() ? MB_SYSTEMMODAL : 0;
    int answer = MessageBoxW(m_hWnd,
                             L"アップデートを中止してよろしいですか？\n（一部のみアップデートされた状態だと不具合が出る可能性があります）",
                             L"アップデート処理の中止", MB_OKCANCEL | inFront);
    if (answer != IDOK) {
        ReleaseWorker();
        return;
    }
    // A run that ended while the question was open (a failed check does not hold) shows its
    // own message and then closes the dialog: ending the dialog here would take the message's
    // owner away before the player has read it.
    g_Worker.m_bAbort = true;
    ReleaseWorker();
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
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_hWnd, &client);
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

int CALLBACK CUpdateDlg::BrowseCallback(HWND chooser, UINT message, LPARAM, LPARAM callbackData) {
    if (message == BFFM_INITIALIZED && callbackData)
        SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, callbackData);
    return 0;
}

void CUpdateDlg::OnBrowse() {
    std::wstring current = WideControlText(m_hWnd, IDC_INSTALL_DIR);
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator))) return;
    LPITEMIDLIST desktop = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop))) {
        allocator->Release();
        return;
    }
    // The chooser fills MAX_PATH characters; the backslash is added to a copy, so a path of
    // 259 characters keeps it too. Wide text has no double-byte characters to walk.
    wchar_t path[MAX_PATH] = {};
    BROWSEINFOW info = {};
    info.hwndOwner = AfxGetApp() && AfxGetApp()->m_pMainWnd ? AfxGetApp()->m_pMainWnd->m_hWnd : m_hWnd;
    info.pidlRoot = desktop;
    info.pszDisplayName = path;
    info.lpszTitle = L"インストールフォルダの選択";
    info.ulFlags = BIF_BROWSEINCLUDEFILES;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(current.c_str());
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen) {
        SHGetPathFromIDListW(chosen, path);
        std::wstring folder = path;
        if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
        SetControlText(m_hWnd, IDC_INSTALL_DIR, folder);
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
