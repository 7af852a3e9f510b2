#pragma once
#include <cstdint>

#include "platform/win_values.h"

// The calling thread's last system error, as Windows keeps it. The POSIX side keeps a
// Windows error code per thread, translated from errno by the POSIX layer.
uint32_t GetLastSystemError();
void SetLastSystemError(uint32_t code);
