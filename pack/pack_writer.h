#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fileio/file_handle.h"
#include "pack/pack_format.h"

struct ContentRef;

// Writes a whole pack from the start: the header's place, then names and contents as they are
// added (small pieces gathered and written in runs of 256 KiB), then the index after them, and
// last the header pointing at it. The file is written beside its path under a temporary name
// (path + ".partial"), flushed, and put in place of path only when it is whole, so that a
// failure or a power loss leaves the old file or the new one, never a mix.
// Failures are false results with the thread's last error set (ERROR_FILE_TOO_LARGE when the
// pack would reach 2 GiB); the temporary file is removed unless Finish succeeded.
class PackWriter {
  public:
    PackWriter() = default;
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;
    ~PackWriter();

    // unnamed: the header's bytes 6 to 15. workSuffix: the temporary file's name is path followed
    // by it; a file of that name is taken for an earlier writer's and replaced.
    bool Open(const std::string& path, const uint8_t unnamed[10], const char* workSuffix = ".partial");
    // Appends bytes or a content, giving the offset where they start.
    bool AppendBytes(const void* bytes, uint32_t size, uint32_t* offset);
    bool AppendContent(const ContentRef& content, uint32_t* offset);
    // Room for size bytes at the end, to be filled by the caller before the next call; null on
    // failure.
    char* AppendRoom(uint32_t size, uint32_t* offset);
    void AddRecord(const PackIndexRecord& record) { m_records.push_back(record); }
    // Bytes the pack holds so far.
    uint64_t Length() const { return m_end; }
    // Writes the index and the header, flushes and puts the file in place.
    bool Finish();
    // For a pack written into a folder that is put in place whole afterwards and whose files a
    // digest list vouches for (an update set): Finish then leaves the content to the system's
    // own writing, as the set's other files are; a torn pack is caught by its digest.
    void SkipFlush() { m_bFlush = false; }

    const std::string& TempPath() const { return m_tempPath; }
    // Whether the last failure was that of putting the whole file in place.
    bool FailedToReplace() const { return m_bFailedToReplace; }

  private:
    bool Reserve(uint64_t bytes, uint32_t* offset);
    bool FlushPending();

    CFileHandle m_file;
    std::string m_path;
    std::string m_tempPath;
    uint8_t m_unnamed[10] = {};
    uint64_t m_end = 0;
    std::string m_pending;  // bytes that follow what the file holds
    std::vector<PackIndexRecord> m_records;
    bool m_bFinished = false;
    bool m_bFlush = true;
    bool m_bFailedToReplace = false;
};
