#include "platform/file_identity.h"

#include <windows.h>
#include <winternl.h>

#include <map>
#include <mutex>

#include "platform/cp932_win32.h"

namespace {

// A file's index on its volume, asked of the file system alone. GetFileInformationByHandle
// also asks for the volume's serial, which Wine answers through its mount manager, a round
// trip to another process for every file; the serial is looked up once per folder instead.
bool FileIndexOf(HANDLE file, uint64_t* index) {
    using QueryFn = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
    // ntdll is in every process from its start: no other copy of it can be loaded.
    static QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK io;
    LARGE_INTEGER internal;
    if (!query || query(file, &io, &internal, sizeof internal, FileInternalInformation) < 0)
        return false;
    *index = uint64_t(internal.QuadPart);
    return true;
}

std::string KeyOf(DWORD serial, uint64_t index) {
    return std::to_string(serial) + ":" + std::to_string(index);
}

bool WholeIdentity(HANDLE file, std::string* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    *identity = KeyOf(info.dwVolumeSerialNumber,
                      (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

std::wstring FolderOf(const std::wstring& path) {
    std::wstring::size_type slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return L".";
}

// The serial of the volume that holds a folder, reached through links and junctions. Kept by
// the folder's spelling and its own index, so that a folder replaced by another (or by a
// junction to another volume) is looked up afresh.
bool FolderVolumeSerial(const std::wstring& folder, DWORD* serial) {
    static std::mutex mutex;
    static std::map<std::wstring, DWORD> known;
    HANDLE h =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint64_t index = 0;
    bool found = false;
    if (FileIndexOf(h, &index)) {
        std::wstring key = folder + L"|" + std::to_wstring(index);
        std::lock_guard<std::mutex> lock(mutex);
        auto cached = known.find(key);
        if (cached != known.end()) {
            *serial = cached->second;
            found = true;
        } else {
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileInformationByHandle(h, &info)) {
                *serial = known[key] = info.dwVolumeSerialNumber;
                found = true;
            }
        }
    }
    CloseHandle(h);
    return found;
}

bool IdentityOf(HANDLE file, const std::wstring& path, std::string* identity) {
    // A plain file lies on its folder's volume; a link or other reparse point may not.
    DWORD attributes = GetFileAttributesW(path.c_str());
    uint64_t index = 0;
    DWORD serial = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        FileIndexOf(file, &index) && FolderVolumeSerial(FolderOf(path), &serial)) {
        *identity = KeyOf(serial, index);
        return true;
    }
    return WholeIdentity(file, identity);
}

}  // namespace

bool FileIdentityOf(const char* path, std::string* identity) {
    std::wstring wide = WideFrom932(path);
    // No access asked and every sharing granted: this open never meets another program's.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = IdentityOf(h, wide, identity);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!known) SetLastError(error);
    return known;
}

bool IdentityOfOpenFile(std::intptr_t nativeHandle, const char* openedAs, std::string* identity) {
    return IdentityOf(reinterpret_cast<HANDLE>(nativeHandle), WideFrom932(openedAs), identity);
}
