#pragma once
#include <cstdint>
#include <string>

#include "platform/last_error.h"

class RunHost;

// Whether a file error means that another program holds the file (a running game, say).
bool IsHeldError(uint32_t error);

// Shows the Retry/Cancel prompt for a file that could not be updated, with the thread's last
// error and the system's text for it. True for Retry, false for Cancel. The text is cut at a
// character boundary to fit the 1024-byte message buffer.
bool AskRetryAfterFileError(RunHost& host, const char* fullPath, const char* caption);

// The one retry loop of the run: repeats attempt(fullPath) until it succeeds (true) or the user
// cancels its prompt (false). The attempt sets the full path that the prompt names and leaves the
// last error for it.
template <typename Attempt>
bool RetryUntilDone(RunHost& host, const char* caption, Attempt attempt) {
    for (;;) {
        std::string fullPath;
        if (attempt(&fullPath)) return true;
        if (!AskRetryAfterFileError(host, fullPath.c_str(), caption)) return false;
    }
}

// RetryUntilDone for an attempt at one file, fullPath; each attempt starts with no last error.
template <typename Attempt>
bool RetryUntilDoneAt(RunHost& host, const std::string& fullPath, const char* caption, Attempt attempt) {
    return RetryUntilDone(host, caption, [&](std::string* path) {
        *path = fullPath;
        SetLastSystemError(0);
        return attempt();
    });
}

// The prompt text itself, kept below 1024 bytes.
std::string FileErrorPromptText(const char* fullPath, uint32_t code, const std::string& comment);
