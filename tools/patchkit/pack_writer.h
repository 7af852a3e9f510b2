#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fileio/file_handle.h"
#include "pack/pack_format.h"

struct ContentRef;
class BlockReader;

// Writes a new pack from the start: the header's place, then names and contents as they are
// added (small pieces gathered and written in runs of 1 MiB), then the index after them, and
// last the header pointing at it. The file is written
// under a temporary name and renamed into place only when it is whole, so a failed or cut
// write never leaves a pack that looks finished.
class PackWriter {
public:
    // unnamed: the header's bytes 6 to 15.
    bool Open(const std::string& path, const uint8_t unnamed[10]);
    // Appends bytes or a content, giving the offset where they start. False when the write
    // fails or the pack would reach 2 GiB (offsets are 32-bit and below 2^31).
    bool AppendBytes(const std::string& bytes, uint32_t* offset);
    bool AppendContent(const ContentRef& content, uint32_t* offset);
    // The same for size bytes at offset in a file read through blocks.
    bool AppendFrom(BlockReader& reader, uint64_t from, uint32_t size, uint32_t* offset);
    void AddRecord(const PackIndexRecord& record) { m_records.push_back(record); }
    // Writes the index and the header, flushes and renames the file into place.
    bool Finish();
    // The message for the last failure.
    const std::string& Error() const { return m_error; }
    ~PackWriter();

private:
    bool Fail(const std::string& what);
    bool Reserve(uint64_t bytes, uint32_t* offset);
    bool FlushPending();

    CFileHandle m_file;
    std::string m_path;
    std::string m_tempPath;
    uint8_t m_unnamed[10] = {};
    uint64_t m_end = 0;
    std::string m_pending;  // bytes that follow what the file holds
    std::vector<PackIndexRecord> m_records;
    std::string m_error;
    bool m_bFinished = false;
};
