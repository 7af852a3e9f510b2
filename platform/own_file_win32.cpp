#include <windows.h>

#include <string>

#include "platform/cp932_win32.h"
#include "platform/destination_probe.h"
#include "platform/own_file.h"

namespace {

std::wstring FinalPathOf(HANDLE h) {
    wchar_t buffer[1024];
    DWORD length =
        GetFinalPathNameByHandleW(h, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

// Whether the handle holds the file that path names itself: its final path is its folder's final
// path and path's last part. A link (under Wine, a Unix link that the open followed) ends
// elsewhere.
bool HoldsNamedFile(HANDLE h, const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos
                              ? L"."
                              : path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
    std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
    HANDLE folderHandle =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) return false;
    std::wstring folderFinal = FinalPathOf(folderHandle);
    CloseHandle(folderHandle);
    std::wstring final = FinalPathOf(h);
    if (folderFinal.empty() || final.empty()) return false;
    if (folderFinal.back() != L'\\') folderFinal += L'\\';
    // Exactly as spelled: under Wine a file that differs only in case is another file, which a
    // link of this name may lead to.
    return final == folderFinal + leaf;
}

bool IsOwn(HANDLE h, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    bool own =
        GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        info.nNumberOfLinks == 1 && HoldsNamedFile(h, path);
    if (!own) SetLastError(ERROR_ACCESS_DENIED);
    return own;
}

// The name itself, a link not followed (Windows), with the right to delete it. INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND when nothing is there.
HANDLE OpenName(const std::wstring& wide) {
    return CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

}  // namespace

bool IsOwnFileAt(std::intptr_t nativeHandle, const char* path) {
    return IsOwn(reinterpret_cast<HANDLE>(nativeHandle), WideFrom932(path));
}

bool LiesWithin(std::intptr_t nativeHandle, const std::string& folder) {
    if (folder.empty()) return true;
    HANDLE folderHandle = CreateFileW(WideFrom932(folder.c_str()).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) return false;
    std::wstring root = FinalPathOf(folderHandle);
    CloseHandle(folderHandle);
    std::wstring file = FinalPathOf(reinterpret_cast<HANDLE>(nativeHandle));
    if (root.empty() || file.empty()) return false;
    if (root.back() != L'\\') root += L'\\';
    // Spelled as the file system spells both: under Wine a folder that differs only in case is
    // another folder.
    return file.compare(0, root.size(), root) == 0;
}

bool NamesLinkToFile(const char* path) {
    std::wstring wide = WideFrom932(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool elsewhere = !HoldsNamedFile(h, wide);
    CloseHandle(h);
    return elsewhere;
}

bool RemoveOwnFile(const char* path) {
    std::wstring wide = WideFrom932(path);
    HANDLE h = OpenName(wide);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // Removed through the handle that was checked: the name, whatever it has come to mean since.
    FILE_DISPOSITION_INFO remove = {TRUE};
    bool removed = IsOwn(h, wide) &&
                   SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return removed;
}

bool ProbeOwnFile(const char* path) {
    std::wstring wide = WideFrom932(path);
    HANDLE h = OpenName(wide);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND && ProbeNewFile(path);
    bool own = IsOwn(h, wide);
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return own;
}
