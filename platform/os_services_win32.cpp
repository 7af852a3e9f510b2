#include <windows.h>

#include <cstring>

#include "platform/own_file.h"
#include "platform/write_watch.h"
#include "platform/brief_lock.h"
#include "platform/cp932_win32.h"
#include "platform/os_services.h"
#include "base/path_text.h"

namespace {

// Whether the path names one file as it stands, so that its attributes answer for it. A
// search also matches wildcards (* and ?, and the DOS forms < > " that it takes), and refuses
// what a look by name finds: a device such as NUL, or a stream after a colon. A dot or blank
// at a component's end, which Windows drops, is left to the search as well. The search
// answers for every path; this only says when the one look gives the same answer.
bool NamesOneFilePlainly(const std::string& path) {
    if (path.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        char c = i < path.size() ? path[i] : '\\';
        if (c == '\\' || c == '/') {
            // A second byte 0x5C of a double-byte character splits a component here too:
            // that only ever sends a plain path to the search.
            std::string component = path.substr(start, i - start);
            if (!component.empty() &&
                (component.back() == '.' || component.back() == ' ' || IsWindowsDeviceName(component)))
                return false;
            start = i + 1;
        } else if (std::strchr("*?<>\"|", c) != nullptr || (c == ':' && i != 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NamesOneFile(const char* path) { return NamesOneFilePlainly(path); }

bool FileExists(const char* path) {
    const std::wstring wide = WideFrom932(path);
    if (NamesOneFilePlainly(path)) {
        // One look at the name: a search opens the name's folder every time, which Wine
        // answers with a round trip to its server.
        DWORD attributes = GetFileAttributesW(wide.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool anyFile = false;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) anyFile = true;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return anyFile;
}

int64_t FileSizeOf(const char* path) {
    const std::wstring wide = WideFrom932(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link's own entry says nothing of its target's size: the open follows the link.
        HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return -1;
        LARGE_INTEGER size;
        BOOL known = GetFileSizeEx(h, &size);
        CloseHandle(h);
        return known ? int64_t(size.QuadPart) : -1;
    }
    return int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

namespace {

// Windows refuses to open a read-only file for writing. Wine running as root lets the open
// through, so the attribute is looked at first, giving the same answer everywhere.
bool RefuseIfReadOnly(const char* path) {
    DWORD attributes = GetFileAttributesW(WideFrom932(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

// CreateFileW, waiting out a brief lock of another program.
HANDLE CreateWaiting(const char* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = INVALID_HANDLE_VALUE;
    OpenWaitingOutBriefLocks([&] {
        h = CreateFileW(WideFrom932(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    return h;
}

}  // namespace

bool WriteWholeFile(const char* path, const void* bytes, uint32_t size, uint32_t* written) {
    *written = 0;
    if (RefuseIfReadOnly(path)) return false;
    HANDLE h = CreateWaiting(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    WriteFile(h, bytes, size, &done, nullptr);
    *written = done;
    // Keep the write's error, not CloseHandle's.
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return true;
}

bool ClearFileAttributes(const char* path) {
    return SetFileAttributesW(WideFrom932(path).c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool SetReadOnly(const char* path) {
    return SetFileAttributesW(WideFrom932(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsReadOnly(const char* path) {
    DWORD attributes = GetFileAttributesW(WideFrom932(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// In the player's language; the prompt that shows it is code page 932 text like all others.
std::string SystemErrorText(uint32_t code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length && text ? To932(std::wstring(text, length)) : std::string();
    if (text) LocalFree(text);
    return result;
}

unsigned CharacterBytes(uint8_t lead) { return IsDBCSLeadByteEx(932, lead) ? 2 : 1; }

EventHandle CreatePauseEvent() {
    return reinterpret_cast<EventHandle>(CreateEventW(nullptr, TRUE, FALSE, L"Cansel"));
}

void SignalEvent(EventHandle event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

void ResetSignal(EventHandle event) { ResetEvent(reinterpret_cast<HANDLE>(event)); }

void WaitForSignal(EventHandle event) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(event), INFINITE);
}

namespace {

struct ThreadStart {
    uint32_t (*proc)(void*);
    void* arg;
};

DWORD WINAPI RunThread(LPVOID param) {
    ThreadStart start = *static_cast<ThreadStart*>(param);
    delete static_cast<ThreadStart*>(param);
    return start.proc(start.arg);
}

}  // namespace

ThreadHandle StartThread(uint32_t (*proc)(void*), void* arg, uint32_t* threadId) {
    ThreadStart* start = new ThreadStart{proc, arg};
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, RunThread, start, 0, &id);
    if (!h) {
        delete start;
        return 0;
    }
    *threadId = id;
    return reinterpret_cast<ThreadHandle>(h);
}

void JoinThread(ThreadHandle thread) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
}

bool RemoveFile(const char* path) { return DeleteFileW(WideFrom932(path).c_str()) != 0; }

static bool MoveOver(const char* from, const char* to) {
    return MoveFileExW(WideFrom932(from).c_str(), WideFrom932(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool ReplaceFileDurably(const char* from, const char* to) {
    return Watched(MoveOver(from, to), WriteWatch::Opened, to);
}

bool CanOpenForReading(const char* path) {
    HANDLE h = CreateWaiting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool AppendToTextFile(const char* path, const std::string& bytes, bool throughToDisk) {
    if (RefuseIfReadOnly(path)) return false;
    HANDLE h = CreateWaiting(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Within a run, a log whose link leads out of the install folder is not written.
    if (!LiesWithin(reinterpret_cast<std::intptr_t>(h), WriteBoundary())) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        LARGE_INTEGER last;
        last.QuadPart = size.QuadPart - 1;
        char byte = 0;
        DWORD got = 0;
        if (SetFilePointerEx(h, last, nullptr, FILE_BEGIN) && ReadFile(h, &byte, 1, &got, nullptr) &&
            got == 1 && byte == '\x1A' && SetFilePointerEx(h, last, nullptr, FILE_BEGIN)) {
            SetEndOfFile(h);
        }
    }
    LARGE_INTEGER zero = {};
    SetFilePointerEx(h, zero, nullptr, FILE_END);
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    if (throughToDisk) FlushFileBuffers(h);
    CloseHandle(h);
    return true;
}

bool HeldFilesKeepWritersOut() { return true; }

bool StartsAtTheOneRoot(const std::string&) { return false; }
