#include <windows.h>

#include "fileio/file_handle.h"
#include "platform/brief_lock.h"
#include "platform/cp932_win32.h"
#include "platform/file_identity.h"
#include "platform/own_file.h"
#include "platform/write_watch.h"

static_assert(FILE_BEGIN == 0 && FILE_CURRENT == 1 && FILE_END == 2, "move methods");

namespace {

HANDLE ToHandle(CFileHandle::NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

CFileHandle::CFileHandle()
    : m_hFile(kInvalidHandle), m_dwFlagsAndAttributes(FILE_ATTRIBUTE_NORMAL), m_nLengthAtOpen(0) {
    static_assert(sizeof(NativeHandle) == sizeof(HANDLE), "handle width");
}

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const char* path, Mode mode) {
    if (IsOpen()) return false;
    return OpenWaitingOutBriefLocks([&] { return OpenOnce(path, mode); });
}

bool CFileHandle::OpenOnce(const char* path, Mode mode) {
    std::wstring wide = WideFrom932(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (mode) {
        case Mode::Write: {
            // Windows refuses to open a read-only file for writing; Wine running as root lets it
            // through, so the attribute is looked at first.
            DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            // Within a run's bound a missing file is made new, never where a link that leads nowhere
            // points (Wine's own create would follow it), and an existing one must lie inside.
            if (WriteBoundary().empty()) {
                h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                m_dwFlagsAndAttributes, nullptr);
                break;
            }
            h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            m_dwFlagsAndAttributes, nullptr);
            if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
                h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                m_dwFlagsAndAttributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (h != INVALID_HANDLE_VALUE && !LiesWithin(reinterpret_cast<NativeHandle>(h), WriteBoundary())) {
                CloseHandle(h);
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            break;
        }
        case Mode::CreateNew:
            // CREATE_NEW fails on whatever stands at the name, a link included, which it never
            // follows (Wine: O_EXCL).
            h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            m_dwFlagsAndAttributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            break;
        case Mode::Read:
        case Mode::OwnRead:
            h = CreateFileW(
                wide.c_str(), GENERIC_READ,
                FILE_SHARE_READ | (m_bShareWrites ? FILE_SHARE_WRITE : 0), nullptr, OPEN_EXISTING,
                m_dwFlagsAndAttributes | (mode == Mode::OwnRead ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                nullptr);
            break;
    }
    if (h != INVALID_HANDLE_VALUE && mode == Mode::OwnRead &&
        !IsOwnFileAt(reinterpret_cast<NativeHandle>(h), path)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    m_hFile = reinterpret_cast<NativeHandle>(h);
    return IsOpen();
}

bool CFileHandle::OpenRead(const char* path) { return Open(path, Mode::Read); }

bool CFileHandle::OpenReadSharingWrites(const char* path) {
    m_bShareWrites = true;
    bool opened = Open(path, Mode::Read);
    m_bShareWrites = false;
    return opened;
}

bool CFileHandle::OpenWrite(const char* path) {
    return Watched(Open(path, Mode::Write), WriteWatch::Opened, path);
}

bool CFileHandle::CreateNew(const char* path) {
    return Watched(Open(path, Mode::CreateNew), WriteWatch::Opened, path);
}

bool CFileHandle::OpenOwnRead(const char* path) { return Open(path, Mode::OwnRead); }

uint32_t CFileHandle::Read(void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle) return 0;
    DWORD done = 0;
    ReadFile(ToHandle(m_hFile), buffer, count, &done, nullptr);
    return done;
}

uint32_t CFileHandle::Write(const void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle) return 0;
    DWORD done = 0;
    WriteFile(ToHandle(m_hFile), buffer, count, &done, nullptr);
    return done;
}

// Wine answers a ReadFile or WriteFile at an OVERLAPPED offset with a round trip to its server
// after the transfer; a move of the file pointer and a plain transfer stay in the process, and
// on Windows cost about the same.
namespace {

bool MoveTo(HANDLE file, int64_t offset) {
    if (offset < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

uint32_t CFileHandle::ReadAt(int64_t offset, void* buffer, uint32_t count) {
    if (m_pViewOf) return ReadInView(offset, buffer, count);
    if (m_hFile == kInvalidHandle || !MoveTo(ToHandle(m_hFile), offset)) return 0;
    return Read(buffer, count);
}

uint32_t CFileHandle::WriteAt(int64_t offset, const void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle || !MoveTo(ToHandle(m_hFile), offset)) return 0;
    return Write(buffer, count);
}

bool CFileHandle::Seek(int64_t distance, uint32_t moveMethod) {
    if (m_hFile == kInvalidHandle) return false;
    LONG high = static_cast<LONG>(distance >> 32);
    // The last error, not the returned position, tells success: a position whose low half is
    // 0xFFFFFFFF is valid.
    SetLastError(0);
    SetFilePointer(ToHandle(m_hFile), static_cast<LONG>(distance), &high, moveMethod);
    return GetLastError() == 0;
}

int64_t CFileHandle::GetPosition() {
    if (m_hFile == kInvalidHandle) return 0;
    LONG high = 0;
    SetLastError(0);
    DWORD low = SetFilePointer(ToHandle(m_hFile), 0, &high, FILE_CURRENT);
    if (GetLastError() != 0) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

int64_t CFileHandle::GetLength() {
    if (m_pViewOf) return m_nLengthAtOpen;
    if (m_hFile == kInvalidHandle) return 0;
    DWORD high = 0;
    SetLastError(0);
    DWORD low = GetFileSize(ToHandle(m_hFile), &high);
    if (GetLastError() != 0) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int64_t CFileHandle::LengthAtOpen() {
    // The open learns no length here; a view's is its own.
    return GetLength();
}

bool CFileHandle::SetLength(int64_t length) {
    if (m_hFile == kInvalidHandle) return false;
    LARGE_INTEGER at;
    at.QuadPart = length;
    return SetFilePointerEx(ToHandle(m_hFile), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(ToHandle(m_hFile));
}

bool CFileHandle::Reserve(int64_t length) { return SetLength(length); }

bool CFileHandle::Flush() {
    return m_hFile != kInvalidHandle && FlushFileBuffers(ToHandle(m_hFile));
}

bool CFileHandle::FlushNamed(const std::vector<std::string>& paths) {
    bool flushed = true;
    for (const std::string& path : paths) {
        CFileHandle file;
        flushed = file.OpenWrite(path.c_str()) && file.Flush() && flushed;
    }
    return flushed;
}

bool CFileHandle::FlushAll(const std::vector<CFileHandle*>& files) {
    // Flushing a whole volume takes an administrator; each file is flushed on its own.
    bool flushed = true;
    for (CFileHandle* file : files) flushed = file->Flush() && flushed;
    return flushed;
}

void CFileHandle::Close() {
    if (m_hFile != kInvalidHandle) CloseHandle(ToHandle(m_hFile));
    m_hFile = kInvalidHandle;
    m_pViewOf = nullptr;
}

bool CFileHandle::Identity(const char* openedAs, std::string* identity) const {
    return m_hFile != kInvalidHandle && IdentityOfOpenFile(m_hFile, openedAs, identity);
}
