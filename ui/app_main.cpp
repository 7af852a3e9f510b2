#include "engine/run_control.h"
#include "ui/product_resource.h"
#include "ui/publisher_key_resource.h"
#include "platform/system_dlls_win32.h"
#include "ui/update_dlg.h"

namespace {

// One copy at a time: a second one, started by a double click during a slow start, would
// share the pause event "Cansel" with the first and could release its held worker. It brings
// the open dialog to the front instead and ends without a window of its own.
bool AnotherCopyIsOpen() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Quillfen.Tovalune.Update");
    if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return false;  // kept until exit
    CloseHandle(mutex);
    if (HWND open = FindWindowW(L"#32770", L"トヴァルーン アップデート")) {
        if (IsIconic(open)) ShowWindow(open, SW_RESTORE);
        SetForegroundWindow(open);
    }
    return true;
}

// How the run ended, for a script that starts the program: 0 done (or nothing to do), 1
// stopped by any stop message, 2 the dialog closed without a run.
int RunExitCode() {
    if (!g_Worker.m_hThread) return 2;
    DWORD result = 0;
    if (!GetExitCodeThread(reinterpret_cast<HANDLE>(g_Worker.m_hThread), &result)) return 1;
    return result == 1 ? 0 : 1;
}

}  // namespace

CUpdateApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    RestrictDllSearchToSystemFolder();
    if (AnotherCopyIsOpen()) return 0;
    theApp.m_hInstance = instance;
    LoadPublisherKey(instance);
    LoadProduct(instance);
    theApp.InitInstance();
    return RunExitCode();
}
