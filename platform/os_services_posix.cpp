/*
 * Gives the update run its file, event and thread services through POSIX calls, with results
 * shaped like those of Win32. Path arguments go through ToNativePath before a system call sees
 * them, and errno from a failed open, removal or rename becomes a Windows code in the thread's
 * last error. Opens for writing check the read-only bit and the locks before any content changes,
 * and OpenWaitingOutBriefLocks drives their tries. Removals and renames first ask the disk cut
 * simulation. Event and thread handles are a heap pointer and a pthread_t carried as integers.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/own_file.h"
#include "platform/write_watch.h"
#include "platform/brief_lock.h"
#include "platform/disk_cut_posix.h"
#include "platform/errno_posix.h"
#include "platform/fd_posix.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/path_posix.h"

bool NamesOneFile(const char* path) { return ToNativePath(path).find_first_of("*?") == std::string::npos; }

bool FileExists(const char* path) {
    std::string native = ToNativePath(path);
    if (native.find_first_of("*?") == std::string::npos) {
        // No wildcard: one look at the name instead of a walk through its folder.
        struct stat st;
        // stat follows links, so a link to a folder or to nothing counts as no file.
        return stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    std::string::size_type slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool anyFile = false;
    while (dirent* entry = readdir(dir)) {
        // Windows matches names without regard to case; "." and ".." are folders anyway.
        if (fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        struct stat st;
        std::string full = folder + "/" + entry->d_name;
        // An entry that vanished since readdir, or a link to nothing, fails the stat and is passed
        // over.
        if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) anyFile = true;
    }
    closedir(dir);
    return anyFile;
}

int64_t FileSizeOf(const char* path) {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

namespace {

// Reads the owner's write bit instead of trying an open, because root may write whatever the mode
// says. A missing path is not read-only here, so the open that follows reports the real error.
bool IsReadOnlyNative(const std::string& native) {
    struct stat st;
    return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Opens for writing, truncated, as CREATE_ALWAYS does: a read-only file or one that another
// handle holds is refused before anything is cut.
int OpenCreateAlwaysOnce(const char* path) {
    std::string native = ToNativePath(path);
    if (IsReadOnlyNative(native)) {
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // O_TRUNC is left out on purpose: it would empty the file before the lock below shows whether
    // another handle holds it.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, path);
        return -1;
    }
    if (!LockLikeShareMode(fd, true)) {
        close(fd);
        return -1;
    }
    if (!TruncateFile(fd, 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenCreateAlways(const char* path) {
    int fd = -1;
    // Each try assigns fd, so the caller gets the last try's descriptor, or -1.
    OpenWaitingOutBriefLocks([&] { return (fd = OpenCreateAlwaysOnce(path)) >= 0; });
    return fd;
}

}  // namespace

// A short write still returns true, and the old content is gone by then, so the caller has to
// compare *written with size.
bool WriteWholeFile(const char* path, const void* bytes, uint32_t size, uint32_t* written) {
    *written = 0;
    int fd = OpenCreateAlways(path);
    if (fd < 0) return false;
    *written = WriteFully(fd, bytes, size);
    close(fd);
    return true;
}

bool ClearFileAttributes(const char* path) {
    std::string native = ToNativePath(path);
    struct stat st;
    // st_mode also carries the file type, which the mask 07777 strips; 0444 becomes 0644.
    if (stat(native.c_str(), &st) != 0 || chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    return true;
}

bool SetReadOnly(const char* path) {
    std::string native = ToNativePath(path);
    struct stat st;
    // 07555 drops the write bit of owner, group and others: 0644 becomes 0444.
    return stat(native.c_str(), &st) == 0 && chmod(native.c_str(), st.st_mode & 07555) == 0;
}

bool IsReadOnly(const char* path) { return IsReadOnlyNative(ToNativePath(path)); }

std::string SystemErrorText(uint32_t code) {
    // The texts of the codes that the POSIX layer sets, worded as Windows words them.
    switch (code) {
        case ERROR_SUCCESS: return "The operation completed successfully.\r\n";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.\r\n";
        case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.\r\n";
        case ERROR_ACCESS_DENIED: return "Access is denied.\r\n";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another process.\r\n";
        case ERROR_DISK_FULL: return "There is not enough space on the disk.\r\n";
        case ERROR_FILE_EXISTS: return "The file exists.\r\n";
        case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.\r\n";
        default: return std::string();
    }
}

// In UTF-8 the lead byte gives the length: 0xE3 starts 3 bytes. ASCII and continuation bytes count
// as 1, so a walk through a text moves on even from a stray byte.
unsigned CharacterBytes(uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

namespace {

// A manual-reset event: signalled lets waiters through until it is reset.
struct ManualResetEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

ManualResetEvent* Event(EventHandle h) { return reinterpret_cast<ManualResetEvent*>(h); }

}  // namespace

// The program keeps its one event until it ends, as Windows keeps the named event.
EventHandle CreatePauseEvent() { return reinterpret_cast<EventHandle>(new ManualResetEvent); }

void SignalEvent(EventHandle h) {
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification.
    std::lock_guard<std::mutex> lock(Event(h)->mutex);
    Event(h)->signalled = true;
    Event(h)->changed.notify_all();
}

void ResetSignal(EventHandle h) {
    std::lock_guard<std::mutex> lock(Event(h)->mutex);
    Event(h)->signalled = false;
}

void WaitForSignal(EventHandle h) {
    std::unique_lock<std::mutex> lock(Event(h)->mutex);
    // Returns at once when already signalled. The flag is tested again after each wake-up, so a
    // reset that comes before the waiter has the mutex back keeps it waiting.
    Event(h)->changed.wait(lock, [h] { return Event(h)->signalled; });
}

namespace {

// pthread_create passes a single pointer, so this carries both values. It lives on the heap
// because StartThread may return before the new thread reads it.
struct ThreadStart {
    uint32_t (*proc)(void*);
    void* arg;
};

void* RunThread(void* param) {
    ThreadStart start = *static_cast<ThreadStart*>(param);
    // The new thread owns the block and frees it before proc runs, however long proc takes. The
    // result of proc is dropped.
    delete static_cast<ThreadStart*>(param);
    start.proc(start.arg);
    return nullptr;
}

}  // namespace

ThreadHandle StartThread(uint32_t (*proc)(void*), void* arg, uint32_t* threadId) {
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "thread handle width");
    ThreadStart* start = new ThreadStart{proc, arg};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
        // No thread started, so RunThread will not free the block.
        delete start;
        return 0;
    }
    // Ids are a plain count from 1, not system thread ids. The thread may already be running
    // before *threadId is set, so proc must not count on it.
    static std::atomic<uint32_t> nextId{1};
    *threadId = nextId++;
    return static_cast<ThreadHandle>(thread);
}

// Joining also releases the thread, so a handle may be joined only once.
void JoinThread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

bool RemoveFile(const char* path) {
    // Past a simulated disk cut the removal never reaches the disk either.
    if (!DiskCutLetsRemove()) return true;
    if (unlink(ToNativePath(path).c_str()) == 0) return true;
    SetLastErrorFromErrno(errno, path);
    return false;
}

static bool MoveOver(const char* from, const char* to) {
    std::string target = ToNativePath(to);
    if (!DiskCutLetsRename()) return true;
    // rename replaces the target in one step, but only within one file system, so both paths must
    // lie on the same one.
    if (rename(ToNativePath(from).c_str(), target.c_str()) != 0) {
        SetLastErrorFromErrno(errno, to);
        return false;
    }
    // The rename lives in the folder: flushed, it survives a power loss.
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on, false no longer means that the old file is still there: the rename is done and
    // only its flush failed.
    if (fd < 0) {
        SetLastErrorFromErrno(errno, to);
        return false;
    }
    bool flushed = FlushFile(fd);
    close(fd);
    return flushed;
}

bool ReplaceFileDurably(const char* from, const char* to) {
    return Watched(MoveOver(from, to), WriteWatch::Opened, to);
}

namespace {

// The text file opens share reading and writing, as fopen's do on Windows: only a handle that
// shares less (a lock of CFileHandle's kind that conflicts) keeps them out.
int OpenSharingAll(const char* path, bool forWriting) {
    int fd = -1;
    OpenWaitingOutBriefLocks([&] {
        // Without O_CREAT a missing file is an error and is not created.
        fd = open(ToNativePath(path).c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) {
            SetLastErrorFromErrno(errno, path);
            return false;
        }
        // F_OFD_GETLK only asks and takes no lock: l_type comes back as F_UNLCK when the lock
        // could be had. The zeroed start and length cover the whole file. A write request
        // conflicts with any lock, a read request only with a write lock.
        struct flock lock = {};
        lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) return true;
        close(fd);
        // Otherwise the number of a closed descriptor would be returned after the last try.
        fd = -1;
        SetLastSystemError(ERROR_SHARING_VIOLATION);
        return false;
    });
    return fd;
}

}  // namespace

bool CanOpenForReading(const char* path) {
    int fd = OpenSharingAll(path, false);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool AppendToTextFile(const char* path, const std::string& bytes, bool throughToDisk) {
    std::string native = ToNativePath(path);
    if (IsReadOnlyNative(native)) {
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    int fd = OpenSharingAll(path, true);
    if (fd < 0) return false;
    // Within a run, a log whose link leads out of the install folder is not written.
    if (!LiesWithin(fd, WriteBoundary())) {
        close(fd);
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    struct stat st;
    char last = 0;
    // A 10-byte file that ends in 0x1A is cut to 9, so the new bytes take the mark's place.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
        last == '\x1A') {
        if (!TruncateFile(fd, st.st_size - 1)) {
            close(fd);
            return true;
        }
    }
    // The file is not open with O_APPEND and pread does not move the position, so without this the
    // bytes would overwrite the start.
    lseek(fd, 0, SEEK_END);
    WriteFully(fd, bytes.data(), uint32_t(bytes.size()));
    if (throughToDisk) FlushFile(fd);
    close(fd);
    return true;
}

bool HeldFilesKeepWritersOut() { return false; }

// Tests the text as given, without ToNativePath.
bool StartsAtTheOneRoot(const std::string& text) { return !text.empty() && text[0] == '/'; }
