#include "ui/system_dlls.h"
#include "ui/update_dlg.h"

CUpdateApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    RestrictDllSearchToSystemFolder();
    theApp.m_hInstance = instance;
    theApp.InitInstance();
    return 0;
}
