#pragma once
#include <string>

class RunHost;

// Shows the Retry/Cancel prompt for a file that could not be updated, with the thread's last
// error and the system's text for it. True for Retry, false for Cancel. The text is cut at a
// character boundary to fit the 1024-byte message buffer.
bool AskRetryAfterFileError(RunHost& host, const char* fullPath, const char* caption);

// The prompt text itself, kept below 1024 bytes.
std::string FileErrorPromptText(const char* fullPath, uint32_t code, const std::string& comment);
