/*
 * Loads bcrypt.dll once; a failed load is kept as null, not retried.
 */
#include "platform/bcrypt_win32.h"

#include "platform/system_dlls_win32.h"

HMODULE BcryptModule() {
    static const HMODULE module = LoadSystemLibrary(L"bcrypt.dll");
    return module;
}
