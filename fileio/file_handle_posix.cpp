#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fileio/file_handle.h"
#include "platform/brief_lock.h"
#include "platform/disk_cut_posix.h"
#include "platform/errno_posix.h"
#include "platform/fd_posix.h"
#include "platform/file_identity.h"
#include "platform/last_error.h"
#include "platform/own_file.h"
#include "platform/path_posix.h"
#include "platform/write_watch.h"

namespace {

int Fd(CFileHandle::NativeHandle h) { return static_cast<int>(h); }

}  // namespace

CFileHandle::CFileHandle()
    : m_hFile(kInvalidHandle), m_dwFlagsAndAttributes(FILE_ATTRIBUTE_NORMAL), m_nLengthAtOpen(0) {}

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const char* path, Mode mode) {
    if (IsOpen()) return false;
    return OpenWaitingOutBriefLocks([&] { return OpenOnce(path, mode); });
}

bool CFileHandle::OpenOnce(const char* path, Mode mode) {
    static_cast<void>(m_dwFlagsAndAttributes);  // file attributes exist on Windows only
    std::string native = ToNativePath(path);
    bool forWriting = mode == Mode::Write || mode == Mode::CreateNew;
    // Without waiting: a FIFO opens at once instead of blocking until a writer comes, and is
    // then refused below as no file.
    int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    if (mode == Mode::CreateNew) {
        // O_EXCL refuses whatever stands at the name, a link that leads nowhere too. A new file
        // is made only while the disk takes writes (platform/disk_cut_posix.h).
        errno = ENOENT;
        if (DiskCutLetsCreate())
            fd = open(native.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } else {
        fd = open(native.c_str(), flags | (mode == Mode::OwnRead ? O_NOFOLLOW : 0));
        // A new file is made only while the disk takes writes: a killed process makes no file.
        // Within a run's bound it is made new, never where a link that leads nowhere points.
        bool bounded = !WriteBoundary().empty();
        if (fd < 0 && mode == Mode::Write && errno == ENOENT && DiskCutLetsCreate())
            fd = open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (bounded ? O_EXCL | O_NOFOLLOW : 0), 0666);
    }
    if (fd < 0) {
        // A link where the run's own file must be is none of the run's.
        if (mode == Mode::OwnRead && errno == ELOOP) errno = EACCES;
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    if (!LockLikeShareMode(fd, forWriting)) {
        close(fd);
        return false;
    }
    struct stat st;
    // Windows refuses to open a folder as a file, and a read-only file for writing (a root
    // process here would be let through). A FIFO, socket or device is no file to read or write.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (forWriting && !(st.st_mode & S_IWUSR)) ||
        (mode == Mode::OwnRead && !IsOwnFileAt(fd, path)) ||
        (mode == Mode::Write && !LiesWithin(fd, WriteBoundary())) ||
        fcntl(fd, F_SETFL, 0) != 0) {  // O_NONBLOCK cleared: the only status flag that the open set
        close(fd);
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    m_hFile = fd;
    m_nLengthAtOpen = st.st_size;  // taken under the lock: no writer of ours changes it since
    return true;
}

bool CFileHandle::OpenRead(const char* path) { return Open(path, Mode::Read); }

bool CFileHandle::OpenReadSharingWrites(const char* path) {
    static_cast<void>(m_bShareWrites);  // the emulated sharing knows no writer that shares
    return Open(path, Mode::Read);
}

int64_t CFileHandle::LengthAtOpen() { return IsOpen() ? m_nLengthAtOpen : 0; }

bool CFileHandle::OpenWrite(const char* path) {
    return Watched(Open(path, Mode::Write), WriteWatch::Opened, path);
}

bool CFileHandle::CreateNew(const char* path) {
    return Watched(Open(path, Mode::CreateNew), WriteWatch::Opened, path);
}

bool CFileHandle::OpenOwnRead(const char* path) { return Open(path, Mode::OwnRead); }

// ReadFile and WriteFile on a disk file finish the whole count unless the end of the file or
// an error stops them, as the repeating helpers do.
uint32_t CFileHandle::Read(void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle) return 0;
    return ReadFully(Fd(m_hFile), buffer, count);
}

uint32_t CFileHandle::Write(const void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle) return 0;
    return WriteFully(Fd(m_hFile), buffer, count);
}

uint32_t CFileHandle::ReadAt(int64_t offset, void* buffer, uint32_t count) {
    if (m_pViewOf) return ReadInView(offset, buffer, count);
    if (m_hFile == kInvalidHandle) return 0;
    if (offset < 0) {
        SetLastSystemError(ERROR_NEGATIVE_SEEK);
        return 0;
    }
    return ReadFullyAt(Fd(m_hFile), buffer, count, offset);
}

uint32_t CFileHandle::WriteAt(int64_t offset, const void* buffer, uint32_t count) {
    if (m_hFile == kInvalidHandle) return 0;
    if (offset < 0) {
        SetLastSystemError(ERROR_NEGATIVE_SEEK);
        return 0;
    }
    return WriteFullyAt(Fd(m_hFile), buffer, count, offset);
}

bool CFileHandle::Seek(int64_t distance, uint32_t moveMethod) {
    if (m_hFile == kInvalidHandle) return false;
    SetLastSystemError(0);
    int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                                              : SEEK_END;
    if (moveMethod > FILE_END) {
        SetLastSystemError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (lseek(Fd(m_hFile), static_cast<off_t>(distance), whence) < 0) {
        // A move before the start is the one failure Windows reports here.
        SetLastSystemError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

int64_t CFileHandle::GetPosition() {
    if (m_hFile == kInvalidHandle) return 0;
    SetLastSystemError(0);
    off_t pos = lseek(Fd(m_hFile), 0, SEEK_CUR);
    if (pos < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return pos;
}

int64_t CFileHandle::GetLength() {
    if (m_pViewOf) return m_nLengthAtOpen;
    if (m_hFile == kInvalidHandle) return 0;
    SetLastSystemError(0);
    struct stat st;
    if (fstat(Fd(m_hFile), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return st.st_size;
}

bool CFileHandle::SetLength(int64_t length) {
    if (m_hFile == kInvalidHandle) return false;
    return TruncateFile(Fd(m_hFile), length) &&
           lseek(Fd(m_hFile), static_cast<off_t>(length), SEEK_SET) >= 0;
}

bool CFileHandle::Reserve(int64_t length) {
    return m_hFile != kInvalidHandle && AllocateFile(Fd(m_hFile), length);
}

bool CFileHandle::Flush() { return m_hFile != kInvalidHandle && FlushFile(Fd(m_hFile)); }

bool CFileHandle::FlushNamed(const std::vector<std::string>& paths) {
    if (paths.empty()) return true;
    bool oneFileSystem = true;
    dev_t device = 0;
    for (size_t i = 0; oneFileSystem && i < paths.size(); ++i) {
        struct stat st;
        oneFileSystem = stat(ToNativePath(paths[i].c_str()).c_str(), &st) == 0 && (i == 0 || st.st_dev == device);
        device = st.st_dev;
    }
    if (oneFileSystem) {
        int fd = open(ToNativePath(paths[0].c_str()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        bool flushed = fd >= 0 && FlushFileSystemOf(fd);
        if (fd >= 0) close(fd);
        if (flushed) return true;
    }
    bool flushed = true;
    for (const std::string& path : paths) {
        CFileHandle file;
        flushed = file.OpenWrite(path.c_str()) && file.Flush() && flushed;
    }
    return flushed;
}

bool CFileHandle::FlushAll(const std::vector<CFileHandle*>& files) {
    std::vector<int> fds;
    for (CFileHandle* file : files) {
        if (file->m_hFile == kInvalidHandle) return false;
        fds.push_back(Fd(file->m_hFile));
    }
    return FlushFiles(fds.data(), fds.size());
}

void CFileHandle::Close() {
    if (m_hFile != kInvalidHandle) close(Fd(m_hFile));
    m_hFile = kInvalidHandle;
    m_pViewOf = nullptr;
}

bool CFileHandle::Identity(const char* openedAs, std::string* identity) const {
    return m_hFile != kInvalidHandle && IdentityOfOpenFile(m_hFile, openedAs, identity);
}
