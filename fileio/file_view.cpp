// A view of part of an open file (CFileHandle::OpenView), the same on every system.
#include <algorithm>

#include "fileio/file_handle.h"
#include "platform/last_error.h"

void CFileHandle::OpenView(CFileHandle& file, int64_t base, int64_t length) {
    Close();
    m_pViewOf = &file;
    m_nViewBase = base;
    m_nLengthAtOpen = length;
}

uint32_t CFileHandle::ReadInView(int64_t offset, void* buffer, uint32_t count) {
    if (offset < 0) {
        SetLastSystemError(ERROR_NEGATIVE_SEEK);
        return 0;
    }
    // Past the view's end reads as past a file's end: fewer bytes, or none.
    int64_t left = std::max<int64_t>(0, m_nLengthAtOpen - offset);
    return m_pViewOf->ReadAt(m_nViewBase + offset, buffer, uint32_t(std::min<int64_t>(count, left)));
}
