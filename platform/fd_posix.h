#pragma once
#include <cstddef>
#include <cstdint>

// Windows share modes as open-file-description locks over the whole file: a reader holds a
// shared lock, a writer an exclusive one. OFD locks conflict between two descriptions in the
// same process too, just as two handles do on Windows.
// False with the last error: a sharing violation only when another description holds a
// conflicting lock (EAGAIN, EACCES); any other failure (ENOLCK) as its own error.
bool LockLikeShareMode(int fd, bool forWriting);

// write() and pread() may stop early; these repeat them until the count is done, the end of
// the file is reached or an error (kept as the last error) stops them.
uint32_t WriteFully(int fd, const void* bytes, uint32_t size);
uint32_t WriteFullyAt(int fd, const void* bytes, uint32_t size, int64_t offset);
uint32_t ReadFully(int fd, void* bytes, uint32_t size);
uint32_t ReadFullyAt(int fd, void* bytes, uint32_t size, int64_t offset);

// ftruncate and fsync, with the failure kept as the last error.
bool TruncateFile(int fd, int64_t length);
bool FlushFile(int fd);
// Every open file given flushed: one syncfs where they share one file system, else FlushFile each.
bool FlushFiles(const int* fds, size_t count);
// syncfs of the file system that fd lies on, with the failure kept as the last error.
bool FlushFileSystemOf(int fd);
// posix_fallocate over the whole length (no sparse extension), the failure kept as the last error.
bool AllocateFile(int fd, int64_t length);
