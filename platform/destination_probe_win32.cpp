#include "platform/write_watch.h"
#include "platform/destination_probe.h"

#include <windows.h>

#include <string>

#include "platform/brief_lock.h"
#include "platform/cp932_win32.h"
#include "platform/own_file.h"

namespace {

// Asked with the writer's own step: the attributes set to what they are. That needs what
// clearing them needs (on Windows the right to write them, which an access control list can deny
// while allowing everything else; under Wine what its own SetFileAttributes needs, where an open
// for FILE_WRITE_ATTRIBUTES of a read-only file fails for an ordinary user), and changes nothing.
bool MayClearReadOnly(const char* path) {
    std::wstring wide = WideFrom932(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD same = attributes & settable;
    return SetFileAttributesW(wide.c_str(), same ? same : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool ProbeOnce(const std::wstring& wide, bool attributeCleared, int64_t* length) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Within a run's bound, a destination whose link leads out of the install is refused as the
    // writer refuses it, before anything else is asked of it.
    if (!WriteBoundary().empty()) {
        HANDLE look = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        bool inside = look != INVALID_HANDLE_VALUE && LiesWithin(reinterpret_cast<std::intptr_t>(look), WriteBoundary());
        if (look != INVALID_HANDLE_VALUE) CloseHandle(look);
        if (!inside) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Looked at first, as the writer does: Wine running as root lets a write open through.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || (readOnly && !attributeCleared)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (readOnly && !g_pfnMayClearReadOnly(To932(wide).c_str())) {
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

bool (*g_pfnMayClearReadOnly)(const char* path) = MayClearReadOnly;

bool ProbeDestination(const char* path, bool attributeCleared, int64_t* length) {
    std::wstring wide = WideFrom932(path);
    return Watched(OpenWaitingOutBriefLocks([&] { return ProbeOnce(wide, attributeCleared, length); }),
                   WriteWatch::Probed, path);
}

bool VolumeFreeBytes(const char* path, uint64_t* freeBytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(WideFrom932(path).c_str(), &available, nullptr, nullptr)) return false;
    *freeBytes = available.QuadPart;
    return true;
}

static bool LookAtNewFile(const char* path) {
    std::wstring wide = WideFrom932(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The error of the look: ERROR_FILE_NOT_FOUND is a new file's, anything else (a missing
    // folder is ERROR_PATH_NOT_FOUND) is what the writer's open meets too.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool ProbeNewFile(const char* path) { return Watched(LookAtNewFile(path), WriteWatch::Probed, path); }

bool VolumeSpaceOf(const char* path, VolumeSpace* space) {
    std::wstring wide = WideFrom932(path);
    // Opened, the path is followed through links and junctions to the volume that holds it.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    wchar_t final[1024];
    bool known = GetFileInformationByHandle(h, &info) != 0;
    DWORD finalLength = GetFinalPathNameByHandleW(h, final, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (!known) return false;
    std::wstring target = finalLength > 0 && finalLength < 1024 ? std::wstring(final, finalLength) : wide;
    wchar_t root[1024];
    if (!GetVolumePathNameW(target.c_str(), root, 1024)) return false;
    ULARGE_INTEGER available;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) return false;
    space->key = std::to_string(info.dwVolumeSerialNumber);
    space->freeBytes = available.QuadPart;
    space->clusterBytes = GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
                                  sectorsPerCluster * bytesPerSector > 0
                              ? sectorsPerCluster * bytesPerSector
                              : 1;
    return true;
}

bool NamesLink(const char* path) {
    DWORD attributes = GetFileAttributesW(WideFrom932(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
