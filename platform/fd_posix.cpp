/*
 * Locks, reads, writes, resizes and flushes open descriptors, keeping failures as the last error.
 * Transfers share one retry loop and return the bytes done, so callers must compare the count with
 * the size they asked for. Writes, resizes and flushes first ask the disk cut whether they may
 * reach the file; past the cut they report success although little or nothing lands. Reads and
 * locks do not consult it.
 */
#include "platform/fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk_cut_posix.h"
#include "platform/errno_posix.h"
#include "platform/last_error.h"

bool LockLikeShareMode(int fd, bool forWriting) {
    struct flock lock = {};
    lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 reaches to the end of the file, however far it grows.
    lock.l_len = 0;
    // This form of the call does not wait: a conflicting lock fails it at once.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) {
        SetLastSystemError(ERROR_SHARING_VIOLATION);
    } else {
        SetLastErrorFromErrno(errno);
    }
    return false;
}

namespace {

// Passes call the count already done, so that it resumes there: if 60 of 100 bytes went through,
// the next call handles the remaining 40.
template <typename Call>
uint32_t Repeat(uint32_t size, Call call) {
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = call(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) SetLastErrorFromErrno(errno);
        // Zero is the end of the file for a read; it stops the loop without setting an error.
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

}  // namespace

uint32_t WriteFully(int fd, const void* bytes, uint32_t size) {
    // The cut works out sector boundaries from the file offset, so the current position is needed
    // first.
    off_t at = lseek(fd, 0, SEEK_CUR);
    DiskCutPart lands = DiskCutLets(at < 0 ? 0 : uint64_t(at), size);
    if (lands.first > 0 || lands.end < size) {
        // Past a test's cut: only part of this write, or none, reaches the file.
        const char* part = static_cast<const char*>(bytes) + lands.first;
        if (lands.end > lands.first && pwrite(fd, part, lands.end - lands.first, at + off_t(lands.first)) < 0)
            return 0;
        // pwrite leaves the position alone, so it is moved as a whole write would have moved it.
        // With 1000 bytes at offset 100 torn at the first boundary (512), 412 bytes land, the
        // position becomes 1100 and 1000 is returned.
        lseek(fd, at + off_t(size), SEEK_SET);
        return size;
    }
    return Repeat(size, [&](uint32_t done) { return write(fd, static_cast<const char*>(bytes) + done, size - done); });
}

uint32_t WriteFullyAt(int fd, const void* bytes, uint32_t size, int64_t offset) {
    DiskCutPart lands = DiskCutLets(uint64_t(offset), size);
    if (lands.first > 0 || lands.end < size) {
        const char* part = static_cast<const char*>(bytes) + lands.first;
        if (lands.end > lands.first &&
            pwrite(fd, part, lands.end - lands.first, off_t(offset) + off_t(lands.first)) < 0)
            return 0;
        return size;
    }
    return Repeat(size, [&](uint32_t done) {
        return pwrite(fd, static_cast<const char*>(bytes) + done, size - done,
                      static_cast<off_t>(offset + done));
    });
}

bool TruncateFile(int fd, int64_t length) {
    if (!DiskCutLetsTruncate()) return true;
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    SetLastErrorFromErrno(errno);
    return false;
}

bool AllocateFile(int fd, int64_t length) {
    if (!DiskCutLetsTruncate()) return true;
    // posix_fallocate returns its error number instead of setting errno.
    int err = posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (err == 0) return true;
    SetLastErrorFromErrno(err);
    return false;
}

bool FlushFile(int fd) {
    if (!DiskCutLetsFlush()) return true;
    if (fsync(fd) == 0) return true;
    SetLastErrorFromErrno(errno);
    return false;
}

bool FlushFiles(const int* fds, size_t count) {
    // A single file skips syncfs, which would also write out unrelated data on that file system.
    bool oneFileSystem = count > 1;
#ifdef __linux__
    struct stat first;
    oneFileSystem = oneFileSystem && fstat(fds[0], &first) == 0;
    for (size_t i = 1; oneFileSystem && i < count; ++i) {
        struct stat other;
        oneFileSystem = fstat(fds[i], &other) == 0 && other.st_dev == first.st_dev;
    }
    // A file system that cannot be synced whole still has each file flushed on its own.
    if (oneFileSystem && FlushFileSystemOf(fds[0])) return true;
#else
    oneFileSystem = false;
#endif
    bool flushed = true;
    // FlushFile stands before the && so that the remaining files are still flushed after one
    // fails.
    for (size_t i = 0; i < count; ++i) flushed = FlushFile(fds[i]) && flushed;
    return flushed;
}

bool FlushFileSystemOf(int fd) {
    if (!DiskCutLetsFlush()) return true;
#ifdef __linux__
    if (syncfs(fd) == 0) return true;
    SetLastErrorFromErrno(errno);
#else
    static_cast<void>(fd);
    // ENOSYS has no case of its own in the mapping and becomes ERROR_INVALID_PARAMETER.
    SetLastErrorFromErrno(ENOSYS);
#endif
    return false;
}

uint32_t ReadFully(int fd, void* bytes, uint32_t size) {
    return Repeat(size, [&](uint32_t done) { return read(fd, static_cast<char*>(bytes) + done, size - done); });
}

uint32_t ReadFullyAt(int fd, void* bytes, uint32_t size, int64_t offset) {
    return Repeat(size, [&](uint32_t done) {
        // pread takes its own offset, so the descriptor's position stays where it was.
        return pread(fd, static_cast<char*>(bytes) + done, size - done, static_cast<off_t>(offset + done));
    });
}
