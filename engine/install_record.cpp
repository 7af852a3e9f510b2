#include "engine/install_record.h"

#include "engine/stop_text.h"

#include <set>

#include "engine/error_prompt.h"
#include "fileio/file_handle.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "base/path_text.h"

const std::string g_strInstallLogName = "Setup.log";

namespace {

// Lines kept while another program holds the log; the worker thread's alone.
struct KeptLines {
    std::string logPath;
    std::string lines;
};
KeptLines g_kept;

// The log's lines as read once by the run (without their line ends), and the lines it wrote
// since; the worker thread's alone.
struct ReadLines {
    bool read = false;
    std::set<std::string> lines;
    std::string tail;  // the bytes after the last line end: a line whose write was cut short
};
ReadLines g_read;

// A log far larger than any install's is not read: its files are left as they are.
constexpr int64_t kMaxLogBytes = 64 << 20;

void ReadLog(const std::string& logPath) {
    g_read.read = true;
    CFileHandle log;
    if (!log.OpenReadSharingWrites(logPath.c_str())) return;
    int64_t length = log.LengthAtOpen();
    if (length < 0 || length > kMaxLogBytes) return;
    std::string bytes(size_t(length), '\0');
    if (length > 0 && log.ReadAt(0, &bytes[0], uint32_t(length)) != length) return;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            g_read.tail = bytes.substr(at);
            break;
        }
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        g_read.lines.insert(line);
        at = end + 1;
    }
}

}  // namespace

bool AppendInstallLog(const char* filePath, const char* installFolder) {
    // The folder text ends in a backslash by convention; nothing is put between the two.
    std::string logPath = std::string(installFolder) + g_strInstallLogName;
    // The log is ANSI text: a folder character that code page 932 lacks is written as Windows'
    // own ANSI calls would give it.
    std::string line = "F\t" + AnsiPathText(filePath) + "\r\n";
    g_read.lines.insert(line.substr(0, line.size() - 2));
    g_read.tail.clear();
    if (!g_kept.lines.empty()) {
        g_kept.lines += line;  // kept behind the earlier ones, in order
        return true;
    }
    SetLastSystemError(0);
    bool held = false;
    if (!CanOpenForReading(logPath.c_str())) {
        if (!IsHeldError(GetLastSystemError())) return false;
        held = true;
    } else if (!AppendToTextFile(logPath.c_str(), line)) {
        held = IsHeldError(GetLastSystemError());
    }
    if (held) g_kept = KeptLines{logPath, line};
    return true;
}

void StartInstallLog() {
    g_kept = KeptLines();
    g_read = ReadLines();
}

void RecordFilesToCreate(const std::vector<std::string>& filePaths, const char* installFolder) {
    std::string logPath = std::string(installFolder) + g_strInstallLogName;
    if (!g_read.read) ReadLog(logPath);
    std::string bytes;
    std::vector<std::string> added;
    for (const std::string& path : filePaths) {
        std::string line = "F\t" + AnsiPathText(path.c_str());
        if (g_read.lines.count(line)) continue;
        std::string whole = line + "\r\n";
        // The log ends in the first part of this very line, its write cut short: the rest of it
        // completes the line.
        const std::string& tail = g_read.tail;
        if (bytes.empty() && !tail.empty() && tail.size() < whole.size() && whole.compare(0, tail.size(), tail) == 0)
            whole = whole.substr(tail.size());
        bytes += whole;
        added.push_back(line);
        g_read.lines.insert(line);
    }
    if (bytes.empty()) return;
    // Lines kept for a held log stay behind the earlier ones, in order.
    if (!g_kept.lines.empty()) {
        g_kept.lines += bytes;
        return;
    }
    SetLastSystemError(0);
    bool held = false;
    if (!CanOpenForReading(logPath.c_str())) {
        held = IsHeldError(GetLastSystemError());
        if (!held) return;  // no log: nothing is recorded
    } else if (!AppendToTextFile(logPath.c_str(), bytes, true)) {
        held = IsHeldError(GetLastSystemError());
    }
    if (held) g_kept = KeptLines{logPath, bytes};
    g_read.tail.clear();
}

bool WriteKeptInstallLog(RunHost& host) {
    bool written = g_kept.lines.empty() || RetryUntilDoneAt(host, g_kept.logPath, kLooseErrorCaption, [] {
                       return AppendToTextFile(g_kept.logPath.c_str(), g_kept.lines);
                   });
    g_kept = KeptLines();
    return written;
}
