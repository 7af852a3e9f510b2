/*
 * Repeats a caller's open while its last error names a sharing or lock violation, until a deadline
 * passes.
 */
#include "platform/brief_lock.h"

#include <chrono>
#include <thread>

#include "platform/last_error.h"

int g_nBriefLockWaitMs = 2000;

namespace {
constexpr int kPollMs = 50;
}

bool OpenWaitingOutBriefLocks(const std::function<bool()>& open) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_nBriefLockWaitMs);
    for (;;) {
        if (open()) return true;
        uint32_t error = GetLastSystemError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return false;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        // Sleeping may change the last error, and an open that fails without setting one would
        // then be misjudged.
        SetLastSystemError(error);
    }
}
