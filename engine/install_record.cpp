#include "engine/install_record.h"

#include "engine/error_prompt.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/path_text.h"

const std::string g_strInstallLogName = "Setup.log";

namespace {

// Lines kept while another program holds the log; the worker thread's alone.
struct KeptLines {
    std::string logPath;
    std::string lines;
};
KeptLines g_kept;

bool IsHeld(uint32_t error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

}  // namespace

bool AppendInstallLog(const char* filePath, const char* installFolder) {
    // The folder text ends in a backslash by convention; nothing is put between the two.
    std::string logPath = std::string(installFolder) + g_strInstallLogName;
    // The log is ANSI text: a folder character that code page 932 lacks is written as Windows'
    // own ANSI calls would give it.
    std::string line = "F\t" + AnsiPathText(filePath) + "\r\n";
    if (!g_kept.lines.empty()) {
        g_kept.lines += line;  // kept behind the earlier ones, in order
        return true;
    }
    SetLastSystemError(0);
    bool held = false;
    if (!CanOpenForReading(logPath.c_str())) {
        if (!IsHeld(GetLastSystemError())) return false;
        held = true;
    } else if (!AppendToTextFile(logPath.c_str(), line)) {
        held = IsHeld(GetLastSystemError());
    }
    if (held) g_kept = KeptLines{logPath, line};
    return true;
}

void StartInstallLog() { g_kept = KeptLines(); }

bool WriteKeptInstallLog(RunHost& host) {
    bool written = true;
    while (!g_kept.lines.empty()) {
        SetLastSystemError(0);
        if (AppendToTextFile(g_kept.logPath.c_str(), g_kept.lines)) break;
        if (!AskRetryAfterFileError(host, g_kept.logPath.c_str(), "Copy File Access Error")) {
            written = false;
            break;
        }
    }
    g_kept = KeptLines();
    return written;
}
