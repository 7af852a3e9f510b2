#include "platform/file_identity.h"

#include <windows.h>

#include "platform/cp932_win32.h"

bool FileIdentityOf(const char* path, std::string* identity) {
    // No access asked and every sharing granted: this open never meets another program's.
    HANDLE h = CreateFileW(WideFrom932(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!known) {
        SetLastError(error);
        return false;
    }
    *identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
                std::to_string((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}
