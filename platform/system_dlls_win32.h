#pragma once
#include <windows.h>

// Update.exe runs elevated from wherever the player unpacked the patch, often the downloads
// folder. Windows looks for a DLL that is not a known system DLL in the program's own folder
// first, so any DLL left there would run with administrator rights. Every DLL therefore comes
// from the system folder only: the static imports are known system DLLs, and the rest are
// loaded through LoadSystemLibrary.

// Makes the system folder the only place that later loads search. The first thing WinMain does.
void RestrictDllSearchToSystemFolder();

// Loads a DLL from the system folder; null when it is not there.
HMODULE LoadSystemLibrary(const wchar_t* name);
