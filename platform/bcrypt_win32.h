#pragma once
#include <windows.h>

// bcrypt.dll is looked up by hand, from the system folder only (platform/system_dlls_win32.h),
// so that a program imports it from nowhere else and still starts where it is missing. Loaded
// once, on first use; the module stays loaded until the program ends. Null when it is missing.
HMODULE BcryptModule();

// *fn: the function name of bcrypt.dll, or null (and false) when it or the DLL is missing.
template <typename Fn>
bool FindBcryptFunction(const char* name, Fn* fn) {
    HMODULE module = BcryptModule();
    *fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    return *fn != nullptr;
}
