#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/destination_probe.h"
#include "platform/disk_cut_posix.h"
#include "platform/errno_posix.h"
#include "platform/last_error.h"
#include "platform/own_file.h"
#include "platform/path_posix.h"

namespace {

bool IsOwn(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Looks at path without following a link: 1 for a file of the run's own, 0 for nothing there,
// -1 for anything else (ERROR_ACCESS_DENIED), a file that another program holds (its sharing
// error, as Windows refuses to remove it) or a failed look (its error).
int LookAt(const char* path) {
    int fd = open(ToNativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        SetLastErrorFromErrno(errno == ELOOP ? EACCES : errno, path);
        return -1;
    }
    struct stat st;
    bool own = fstat(fd, &st) == 0 && IsOwn(st);
    // A writer's lock conflicts with every reader and writer: asking whether one could be taken
    // takes nothing.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = own && fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (own && !held) return 1;
    SetLastSystemError(held ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
    return -1;
}

}  // namespace

bool IsOwnFileAt(std::intptr_t nativeHandle, const char* /*path*/) {
    // The descriptor was opened with O_NOFOLLOW: it is the name's own file, never a link's target.
    struct stat st;
    if (fstat(int(nativeHandle), &st) == 0 && IsOwn(st)) return true;
    SetLastSystemError(ERROR_ACCESS_DENIED);
    return false;
}

bool LiesWithin(std::intptr_t nativeHandle, const std::string& folder) {
    if (folder.empty()) return true;
    char* inside = realpath(ToNativePath(folder.c_str()).c_str(), nullptr);
    if (!inside) return false;
    std::string root = inside;
    free(inside);
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", int(nativeHandle));
    char target[4096];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    std::string file(target, size_t(length));
    if (root.back() != '/') root += '/';
    return file.compare(0, root.size(), root) == 0;
}

bool NamesLinkToFile(const char* path) {
    std::string native = ToNativePath(path);
    struct stat st;
    return lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(native.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

bool RemoveOwnFile(const char* path) {
    int found = LookAt(path);
    if (found <= 0) return found == 0;
    // Past a simulated disk cut the removal never reaches the disk either.
    if (!DiskCutLetsRemove()) return true;
    // unlink removes the name, never what a link put there meanwhile leads to.
    if (unlink(ToNativePath(path).c_str()) == 0 || errno == ENOENT) return true;
    SetLastErrorFromErrno(errno, path);
    return false;
}

bool ProbeOwnFile(const char* path) {
    int found = LookAt(path);
    return found < 0 ? false : found == 1 || ProbeNewFile(path);
}
