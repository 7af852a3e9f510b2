#include "platform/write_watch.h"
#include "platform/destination_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/brief_lock.h"
#include "platform/errno_posix.h"
#include "platform/last_error.h"
#include "platform/own_file.h"
#include "platform/path_posix.h"

namespace {

bool MayClearReadOnly(const char* path) {
    struct stat st;
    return stat(ToNativePath(path).c_str(), &st) == 0 && (geteuid() == 0 || st.st_uid == geteuid());
}

bool ProbeOnce(const char* path, bool attributeCleared, int64_t* length) {
    std::string native = ToNativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    // Within a run's bound, a destination whose link leads out of the install is refused as the
    // writer refuses it.
    if (!WriteBoundary().empty()) {
        int look = open(native.c_str(), O_PATH | O_CLOEXEC);
        bool inside = look >= 0 && LiesWithin(look, WriteBoundary());
        if (look >= 0) close(look);
        if (!inside) {
            SetLastSystemError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    bool readOnly = S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (S_ISDIR(st.st_mode) || (readOnly && !attributeCleared) || (readOnly && !g_pfnMayClearReadOnly(path))) {
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Without O_CREAT: a file removed meanwhile is not made again.
    int fd = open(native.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    // A writer's lock conflicts with every reader and writer: asking whether one could be
    // taken needs no write access and takes nothing.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool asked = fcntl(fd, F_OFD_GETLK, &lock) == 0;
    int err = errno;
    bool fileLength = fstat(fd, &st) == 0;
    close(fd);
    if (!asked) {
        SetLastErrorFromErrno(err, path);
        return false;
    }
    if (lock.l_type != F_UNLCK) {
        SetLastSystemError(ERROR_SHARING_VIOLATION);
        return false;
    }
    *length = fileLength ? int64_t(st.st_size) : 0;
    return true;
}

}  // namespace

bool (*g_pfnMayClearReadOnly)(const char* path) = MayClearReadOnly;

bool ProbeDestination(const char* path, bool attributeCleared, int64_t* length) {
    return Watched(OpenWaitingOutBriefLocks([&] { return ProbeOnce(path, attributeCleared, length); }),
                   WriteWatch::Probed, path);
}

bool VolumeFreeBytes(const char* path, uint64_t* freeBytes) {
    struct statvfs vfs;
    if (statvfs(ToNativePath(path).c_str(), &vfs) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    *freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

static bool LookAtNewFile(const char* path) {
    struct stat st;
    std::string native = ToNativePath(path);
    if (stat(native.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return true;
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    // A missing file is what a new one is; a missing folder is the writer's ENOENT too.
    if (errno != ENOENT) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    // A link that leads nowhere: the writer creates no file through it.
    if (lstat(native.c_str(), &st) == 0) {
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    SetLastErrorFromErrno(ENOENT, path);
    return GetLastSystemError() == ERROR_FILE_NOT_FOUND;
}

bool ProbeNewFile(const char* path) { return Watched(LookAtNewFile(path), WriteWatch::Probed, path); }

bool VolumeSpaceOf(const char* path, VolumeSpace* space) {
    std::string native = ToNativePath(path);
    struct statvfs vfs;
    struct stat st;
    if (statvfs(native.c_str(), &vfs) != 0 || stat(native.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    space->key = std::to_string(uint64_t(st.st_dev));
    space->freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    space->clusterBytes = vfs.f_frsize > 0 ? uint32_t(vfs.f_frsize) : 1;
    return true;
}

bool NamesLink(const char* path) {
    struct stat st;
    return lstat(ToNativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
