/*
 * Maps a byte range of an open file through a file mapping object and a view of it. Map releases
 * the earlier view before any check, and the members are set only at the end, so every failure,
 * like an empty range, leaves the object holding nothing.
 */
#include <windows.h>

#include <cstdint>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "fileio/mapped_range.h"

MappedRange::~MappedRange() { Unmap(); }

void MappedRange::Unmap() {
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    m_view = nullptr;
    m_viewSize = 0;
    m_bytes = nullptr;
    m_size = 0;
}

bool MappedRange::Map(const ContentRef& content) {
    Unmap();
    if (content.file == nullptr || !content.file->IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    int64_t length = content.file->GetLength();
    if (length < 0) return false;
    if (content.offset < 0 || content.offset > length || content.size > length - content.offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // MapViewOfFile takes a length of 0 as everything up to the end of the mapping, so an empty
    // range must not get that far.
    if (content.size == 0) return true;
    // A view starts at a multiple of the allocation granularity (64 KiB), not of the page size.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // At 64 KiB, offset 200000 gives start 196608 and lead 3392.
    int64_t start = content.offset - content.offset % system.dwAllocationGranularity;
    uint64_t lead = uint64_t(content.offset - start);
    if (uint64_t(content.size) > SIZE_MAX - lead) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    size_t viewSize = size_t(lead + content.size);
    // The mapping object covers the file as it is; the view alone keeps it alive once mapped.
    HANDLE mapping = CreateFileMappingW(reinterpret_cast<HANDLE>(content.file->Native()), nullptr,
                                        PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    // The 64-bit start is passed as its high and low 32-bit halves.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, DWORD(uint64_t(start) >> 32),
                               DWORD(uint64_t(start) & 0xFFFFFFFFu), viewSize);
    // Saved before CloseHandle, which may change the last error.
    DWORD error = GetLastError();
    CloseHandle(mapping);
    if (view == nullptr) {
        SetLastError(error);
        return false;
    }
    m_view = view;
    m_viewSize = viewSize;
    m_bytes = static_cast<const uint8_t*>(view) + lead;
    m_size = content.size;
    return true;
}
