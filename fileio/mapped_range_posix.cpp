/*
 * Maps a byte range of an open file with mmap. Map first drops the view it held, checks the range
 * against the file's present length, and fills the members only once mmap has succeeded. A failed
 * or empty Map therefore leaves a null pointer and size 0.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "fileio/mapped_range.h"
#include "platform/errno_posix.h"
#include "platform/last_error.h"

MappedRange::~MappedRange() { Unmap(); }

void MappedRange::Unmap() {
    if (m_view != nullptr) munmap(m_view, m_viewSize);
    m_view = nullptr;
    m_viewSize = 0;
    m_bytes = nullptr;
    m_size = 0;
}

bool MappedRange::Map(const ContentRef& content) {
    Unmap();
    if (content.file == nullptr || !content.file->IsOpen()) {
        SetLastSystemError(ERROR_INVALID_HANDLE);
        return false;
    }
    int64_t length = content.file->GetLength();
    if (length < 0) return false;
    // Comparing size with length - offset cannot overflow, since offset is by then known to lie in
    // 0..length.
    if (content.offset < 0 || content.offset > length || content.size > length - content.offset) {
        SetLastSystemError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (content.size == 0) return true;
    // mmap's offset is a multiple of the page size.
    int64_t page = sysconf(_SC_PAGESIZE);
    // With pages of 4096 bytes, offset 10000 gives start 8192 and lead 1808.
    int64_t start = content.offset - content.offset % page;
    uint64_t lead = uint64_t(content.offset - start);
    if (uint64_t(content.size) > SIZE_MAX - lead) {
        SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    size_t viewSize = size_t(lead + content.size);
    void* view =
        mmap(nullptr, viewSize, PROT_READ, MAP_SHARED, int(content.file->Native()), off_t(start));
    if (view == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // munmap needs the page-aligned address, so it is kept beside m_bytes.
    m_view = view;
    m_viewSize = viewSize;
    m_bytes = static_cast<const uint8_t*>(view) + lead;
    m_size = content.size;
    return true;
}
