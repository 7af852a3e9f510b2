/*
 * Holds one error code for each thread, starting at ERROR_SUCCESS.
 */
#include "platform/last_error.h"

namespace {
thread_local uint32_t t_lastError = ERROR_SUCCESS;
}

uint32_t GetLastSystemError() { return t_lastError; }

void SetLastSystemError(uint32_t code) { t_lastError = code; }
