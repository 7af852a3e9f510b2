#pragma once
#include <functional>
#include <cstdint>
#include <string>

class CFileHandle;

// Content is never held whole: a loose file or a pack entry is a run of bytes in an open file,
// compared and copied in chunks, so that a file of any size (below 4 GiB) needs the same
// little memory.
struct ContentRef {
    CFileHandle* file = nullptr;
    int64_t offset = 0;
    uint32_t size = 0;
};

constexpr uint32_t kContentChunk = 1u << 20;

// The calling thread's chunk buffers 0 and 1, kContentChunk bytes each, made at first use and
// kept: SameContent fills both, CopyContent the first. Null when the memory runs out.
uint8_t* ContentChunk(int which);

// Opens a loose file for reading (sharing reading) as content. False when it does not open;
// a file of 4 GiB or more fails with ERROR_FILE_TOO_LARGE.
bool OpenContent(const char* path, CFileHandle& file, ContentRef* content);

// Whether both hold the same bytes: different sizes differ at once; otherwise chunks of at
// most 1 MiB are compared until the first difference. A read that falls short differs.
// compared, when given, hears the part of the bytes compared so far after each chunk.
bool SameContent(const ContentRef& a, const ContentRef& b,
                 const std::function<void(double part)>& compared = nullptr);

// Writes from's bytes into to at toOffset, chunk by chunk; to's position afterwards is
// unspecified. False, with the error of the read or write that fell short (ERROR_DISK_FULL for
// a write that stopped without one).
bool CopyContent(const ContentRef& from, CFileHandle& to, int64_t toOffset);
