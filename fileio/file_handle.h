#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_values.h"

// Owns one system file handle for the pack code. Each pack operation makes its own object,
// opens, works and closes; no handle outlives an operation.
//
// Sharing, as on Windows: an object opened with OpenRead shares reading only, one opened with
// OpenWrite shares nothing. So OpenWrite fails while any other handle holds the file, and
// OpenRead fails while a writer holds it.
//
// Failures show only in the results; the thread's last error is left as the failing system
// call set it, except that Seek, GetPosition and GetLength clear it before their own call.
class CFileHandle {
public:
    // The system handle as an integer: a Windows HANDLE or a POSIX descriptor. Both sides use
    // -1 for "none" (INVALID_HANDLE_VALUE on Windows).
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kInvalidHandle = -1;

    CFileHandle();
    ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool IsOpen() const { return m_hFile != kInvalidHandle || m_pViewOf; }
    // The system handle itself, for what only the system does with it: a memory mapping of the
    // file (fileio/mapped_range.h). It stays owned by this object.
    NativeHandle Native() const { return m_hFile; }

    // Existing file, read access, shares reading.
    bool OpenRead(const char* path);
    // The same, sharing writing too: a destination that is only looked at is read so, so that
    // a running game that holds it for writing keeps its handle. On POSIX, where sharing is
    // emulated with locks, it is OpenRead.
    bool OpenReadSharingWrites(const char* path);
    // Opens always (a missing file is created empty), read and write access, shares nothing.
    // A read-only file is refused (ERROR_ACCESS_DENIED), as Windows does.
    // Both wait out a brief lock of another program (platform/brief_lock.h).
    bool OpenWrite(const char* path);
    // A file of the run's own (platform/own_file.h), made new at path, read and write access,
    // shares nothing. Nothing may stand at the name, not even a link that leads nowhere
    // (ERROR_FILE_EXISTS): no link is ever followed, so what is written is the file made here.
    bool CreateNew(const char* path);
    // A file of the run's own that is there already, for reading, shares reading: refused with
    // ERROR_ACCESS_DENIED unless the name itself is a regular file with no other name, so that
    // what an earlier run left is trusted only when it is the run's own.
    bool OpenOwnRead(const char* path);
    // A view of length bytes of file from base on, read through file itself (which must stay
    // open while the view is used): ReadAt, GetLength and LengthAtOpen see only those bytes,
    // as if they were a file of their own. For a file that the update set holds inside one of
    // its packs, read as a pack before it is written out. Nothing else is done through a view.
    void OpenView(CFileHandle& file, int64_t base, int64_t length);

    // Bytes read or written; 0 when closed. A count below the one asked for is the only sign
    // of a failure or of the end of the file.
    uint32_t Read(void* buffer, uint32_t count);
    uint32_t Write(const void* buffer, uint32_t count);

    // Read or write count bytes at an absolute offset, as cheaply as the system allows (one
    // call on POSIX): the pack loader reads many small names, a batch appends entry after
    // entry. The file position afterwards is unspecified; a negative offset fails with
    // ERROR_NEGATIVE_SEEK.
    uint32_t ReadAt(int64_t offset, void* buffer, uint32_t count);
    uint32_t WriteAt(int64_t offset, const void* buffer, uint32_t count);

    // moveMethod is FILE_BEGIN, FILE_CURRENT or FILE_END. False when closed.
    bool Seek(int64_t distance, uint32_t moveMethod);
    // 0 when closed, -1 on error.
    int64_t GetPosition();
    int64_t GetLength();
    // The length when the file was opened: what a reader that shares no writing needs. The
    // POSIX open looks at the file anyway and keeps it; on Windows it is GetLength.
    int64_t LengthAtOpen();

    // Cuts or extends the file to length (SetEndOfFile); the position is left there.
    bool SetLength(int64_t length);
    // Gives the file the space for length bytes before they are written: SetEndOfFile
    // allocates on Windows; on POSIX posix_fallocate does, where a plain extension would be
    // sparse. False, with the file's length as it may now be, when the disk is full.
    bool Reserve(int64_t length);
    // Writes the file's data through to the disk (FlushFileBuffers, fsync).
    bool Flush();
    // Flush for each of several open files, as one step where the system has one: on POSIX, one
    // syncfs of the file system they all lie on (a single journal commit, as `sync` makes, where
    // an fsync each would commit once per file), else an fsync each; FlushFileBuffers each on
    // Windows. False, with the error, when any of them fails (which one is not told).
    static bool FlushAll(const std::vector<CFileHandle*>& files);
    // FlushAll for closed files, by the names their writer opened (through links as it did): on
    // POSIX one syncfs where they lie on one file system, without opening each; else each opened
    // for writing again and flushed. False, with the error, when any of them fails.
    static bool FlushNamed(const std::vector<std::string>& paths);

    // Which file this handle holds, as platform/file_identity.h spells it for a path (volume
    // serial and file index, or device and inode): the file itself, whatever that name has come
    // to mean since. openedAs is the name that opened it. False when closed or the system
    // cannot tell.
    bool Identity(const char* openedAs, std::string* identity) const;

    void Close();

private:
    enum class Mode { Read, Write, CreateNew, OwnRead };
    bool Open(const char* path, Mode mode);
    bool OpenOnce(const char* path, Mode mode);

    // ReadAt of a view: at most the bytes of the view, read through the file it is a view of.
    uint32_t ReadInView(int64_t offset, void* buffer, uint32_t count);

    NativeHandle m_hFile;
    CFileHandle* m_pViewOf = nullptr;
    int64_t m_nViewBase = 0;
    bool m_bShareWrites = false;  // the read open under way shares writing
    uint32_t m_dwFlagsAndAttributes;
    int64_t m_nLengthAtOpen;
};
