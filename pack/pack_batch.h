#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "fileio/file_handle.h"
#include "pack/pack_format.h"

struct ContentRef;

// The update run ends a batch, committed, at these bounds, which keep the bar moving and the
// work a power loss undoes small.
constexpr uint32_t kBatchEntries = 2048;
constexpr uint64_t kBatchBytes = uint64_t{32} << 20;

// Where a batch ends, committed, before the next entry of the list: at the bounds above, and
// before anything but one more entry into the batch's pack or an entry that writes nothing (a
// switch of the checks). The run and the sum of a pack's growth both follow this rule.
inline bool BatchEndsBefore(uint32_t pendingEntries, uint64_t pendingBytes, bool nextIntoBatchPack,
                            bool nextWritesNothing) {
    if (pendingEntries >= kBatchEntries || pendingBytes >= kBatchBytes) return true;
    return !nextIntoBatchPack && !nextWritesNothing;
}

// Whether a commit appends a whole new index, with room after it, instead of writing its
// records in place: its adds find too little room after the index, or a repoint's record bytes
// lie across a sector boundary.
inline bool CommitMovesIndex(uint64_t adds, uint64_t room, bool crossing) { return crossing || adds > room; }

// Whether n bytes at offset lie in two 512-byte sectors: a write of them could tear.
bool CrossesSector(int64_t offset, uint32_t n);

// The writes of consecutive entries into one destination pack, committed together. Names and
// contents are appended while the pack is held open for writing; nothing points at them until
// Commit, which flushes once and then commits with writes that no torn 512-byte sector can
// break:
//   - added records go into the room after the index (written before the flush) and count
//     once the header's 8 bytes at offset 16 say so;
//   - repoints write their record's 8 bytes in place when those lie within one sector;
//   - a batch with a repoint across a sector boundary, or with more adds than room, appends a
//     whole new index with room after it, flushes again, and commits through the header.
// So a process killed at any moment leaves each entry of the batch old or new.
class PackBatch {
  public:
    // Opens the pack for writing (sharing nothing) at its length as last seen.
    bool Begin(const char* path, int64_t length);
    bool IsOpen() const { return m_file.IsOpen(); }
    CFileHandle& File() { return m_file; }
    int64_t End() const { return m_end; }
    uint32_t Entries() const { return m_entries; }
    uint64_t Bytes() const { return uint64_t(m_end - m_begin); }

    // Appends the content for the record at position (one of this batch's adds when position
    // is at or past the committed count). False, with the appended bytes cut back, when the
    // write fails or the content would start at 2 GiB.
    bool AppendRepoint(int32_t position, const ContentRef& content);
    // Appends the name with its zero byte and the content; *added is the record to be.
    bool AppendAdd(const char* name, const ContentRef& content, PackIndexRecord* added);

    // Flushes and commits everything appended. header and room (zeroed records right after the
    // index) describe the pack as committed and are brought up to date; roomWanted: records to
    // leave after a new index for the entries of the run still ahead. False, with the last
    // error set, when the pack could not be brought to the new state; each entry is then old or
    // new, and the pack is closed. After a commit End() is the pack's length.
    bool Commit(PackHeader& header, uint32_t& room, uint32_t roomWanted);
    // Closes the pack after a commit.
    void Close() { Reset(); }
    // Cuts the appended bytes away and closes the pack.
    void Abandon();

  private:
    bool CommitThroughIndex(PackHeader& header, uint32_t& room, uint32_t roomWanted);
    bool CommitInPlace(PackHeader& header, uint32_t& room);
    bool WriteHeaderIndexFields(const PackHeader& header);
    void Reset();

    struct Data {
        uint32_t offset;
        uint32_t size;
    };
    CFileHandle m_file;
    int64_t m_begin = 0;  // the pack's length before the batch
    int64_t m_end = 0;
    uint32_t m_entries = 0;
    std::map<int32_t, Data> m_repoints;  // by record position; a later entry of a name wins
    std::vector<PackIndexRecord> m_adds;
};

// Whether n bytes written at offset lie across a 512-byte sector boundary, where a power loss
// can land one part and not the other.
bool CrossesSector(int64_t offset, uint32_t n);
