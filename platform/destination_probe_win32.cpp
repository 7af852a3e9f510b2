#include "platform/destination_probe.h"

#include <windows.h>

#include <string>

#include "platform/brief_lock.h"
#include "platform/cp932_win32.h"

namespace {

bool ProbeOnce(const std::wstring& wide, bool attributeCleared, int64_t* length) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Looked at first, as the writer does: Wine running as root lets a write open through.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || (readOnly && !attributeCleared)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    HANDLE h = CreateFileW(wide.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    *length = GetFileSizeEx(h, &size) ? size.QuadPart : 0;
    CloseHandle(h);
    return true;
}

}  // namespace

bool ProbeDestination(const char* path, bool attributeCleared, int64_t* length) {
    std::wstring wide = WideFrom932(path);
    return OpenWaitingOutBriefLocks([&] { return ProbeOnce(wide, attributeCleared, length); });
}

bool VolumeFreeBytes(const char* path, uint64_t* freeBytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(WideFrom932(path).c_str(), &available, nullptr, nullptr)) return false;
    *freeBytes = available.QuadPart;
    return true;
}
