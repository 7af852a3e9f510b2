/*
 * Passes both calls straight to the error code Windows keeps.
 */
#include <windows.h>

#include "platform/last_error.h"

uint32_t GetLastSystemError() { return GetLastError(); }

void SetLastSystemError(uint32_t code) { SetLastError(code); }
