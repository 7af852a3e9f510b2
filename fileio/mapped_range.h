#pragma once
#include <cstddef>
#include <cstdint>

struct ContentRef;

// A read-only view of a run of bytes of an open file, mapped rather than read: its pages are
// the file's own pages in the system's cache, loaded as they are touched and dropped under
// memory pressure, so a view of hundreds of MB costs the process no private memory. A delta's
// decoder reads its base through one (mmap on POSIX, a file mapping on Windows).
//
// The file must stay as it is while the view lives: Windows refuses to cut a mapped file, and
// on POSIX the run's readers hold the file against writers of ours (a program that ignores those
// locks and cuts the file would make a touch of the lost pages fault).
class MappedRange {
public:
    MappedRange() = default;
    ~MappedRange();
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;

    // Maps content's bytes, which must lie inside the file (else ERROR_INVALID_PARAMETER). An
    // empty range maps nothing and succeeds. False with the system's error when the system
    // cannot map it (on a 32-bit system: no room in the address space).
    bool Map(const ContentRef& content);

    const uint8_t* Bytes() const { return m_bytes; }
    uint32_t Size() const { return m_size; }

private:
    void Unmap();

    // Views start at a multiple of the system's granularity; m_bytes points past that lead.
    void* m_view = nullptr;
    size_t m_viewSize = 0;
    const uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
};
