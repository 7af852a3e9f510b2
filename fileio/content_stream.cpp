#include "fileio/content_stream.h"

#include <cstring>
#include <memory>
#include <new>

#include "fileio/file_handle.h"
#include "platform/last_error.h"

namespace {

// Two chunk buffers for each thread, made once: a fresh buffer for every file would touch new
// memory for each of thousands of entries, and each such page costs a fault (under Wine, and
// in a virtual machine, a costly one).
thread_local std::unique_ptr<uint8_t[]> t_chunks[2];

uint32_t ChunkFor(uint32_t size) { return size < kContentChunk ? size : kContentChunk; }

}  // namespace

uint8_t* ContentChunk(int which) {
    std::unique_ptr<uint8_t[]>& chunk = t_chunks[which];
    if (!chunk) chunk.reset(new (std::nothrow) uint8_t[kContentChunk]);
    if (!chunk) SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
    return chunk.get();
}

bool OpenContent(const char* path, CFileHandle& file, ContentRef* content) {
    if (!file.OpenRead(path)) return false;
    int64_t length = file.LengthAtOpen();
    if (length < 0) return false;
    if (length > int64_t{UINT32_MAX}) {
        // Lengths are 32-bit: a file of 4 GiB or more is refused, never cut short.
        SetLastSystemError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    *content = ContentRef{&file, 0, static_cast<uint32_t>(length)};
    return true;
}

bool SameContent(const ContentRef& a, const ContentRef& b, const std::function<void(double part)>& compared) {
    if (a.size != b.size) return false;
    if (a.size == 0) return true;
    uint32_t chunk = ChunkFor(a.size);
    uint8_t* left = ContentChunk(0);
    uint8_t* right = ContentChunk(1);
    if (!left || !right) return false;
    for (uint32_t done = 0; done < a.size;) {
        uint32_t count = a.size - done < chunk ? a.size - done : chunk;
        if (a.file->ReadAt(a.offset + done, left, count) != count ||
            b.file->ReadAt(b.offset + done, right, count) != count || std::memcmp(left, right, count) != 0)
            return false;
        done += count;
        if (compared) compared(double(done) / double(a.size));
    }
    return true;
}

bool CopyContent(const ContentRef& from, CFileHandle& to, int64_t toOffset) {
    if (from.size == 0) return true;
    uint32_t chunk = ChunkFor(from.size);
    uint8_t* bytes = ContentChunk(0);
    if (!bytes) return false;
    for (uint32_t done = 0; done < from.size;) {
        uint32_t count = from.size - done < chunk ? from.size - done : chunk;
        SetLastSystemError(0);
        if (from.file->ReadAt(from.offset + done, bytes, count) != count) {
            if (GetLastSystemError() == 0) SetLastSystemError(ERROR_READ_FAULT);
            return false;
        }
        SetLastSystemError(0);
        if (to.WriteAt(toOffset + done, bytes, count) != count) {
            if (GetLastSystemError() == 0) SetLastSystemError(ERROR_DISK_FULL);
            return false;
        }
        done += count;
    }
    return true;
}
