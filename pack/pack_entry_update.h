#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pack/pack_compact.h"

class CPackFile;
class CFileHandle;
struct ContentRef;

// The destination packs of one run. Consecutive entries into one pack form a batch
// (pack_batch.h): names and contents are appended, flushed once, then committed, so that after
// a power loss each entry reads as before or as after. The loaded index is reused by the next
// entry into the same pack while the pack's length and header are still as this run left them,
// and adds of one run share one new index: the index written for a batch leaves room after it
// for the entries still ahead, and later batches fill the room.
class PackUpdates {
public:
    PackUpdates();
    ~PackUpdates();
    PackUpdates(const PackUpdates&) = delete;
    PackUpdates& operator=(const PackUpdates&) = delete;

    // Loads the pack's index ahead of the updates, as the first update into it would: the
    // updates then use this load. False, with the last error, when the pack does not open for
    // reading. *index: the loaded index (CPackFile::IsIndexWhole tells whether it is sound);
    // *length and *header: the pack as it was read.
    bool Load(const char* packPath, CPackFile** index, int64_t* length, uint8_t* header);

    // Puts the content incoming (a run of bytes in an open file, which must stay open until the
    // batch is committed) into the pack at packPath as the entry entryName. Equal content leaves
    // the pack untouched; changed content repoints the entry, a missing entry is added. The
    // entry joins the batch of its pack and counts only once the batch is committed.
    // laterEntries: the I entries of the run still ahead into this pack, for whom an add leaves
    // room. A batch into another pack is committed first. False, with the last error set
    // and the batch's earlier entries kept for the commit, when this entry could not be written.
    bool Append(const char* packPath, const ContentRef& incoming, const char* entryName, uint32_t laterEntries);
    // The content that the pack at packPath holds now as entryName, as the next Append sees it:
    // through the open batch when it goes into this pack (its appends included), else through
    // probe, opened here, which the caller closes before that Append. False, with the last
    // error, when the pack does not open or lacks the entry (ERROR_FILE_NOT_FOUND), or the
    // entry's content lies outside the file (ERROR_BAD_FORMAT).
    bool CurrentEntry(const char* packPath, const char* entryName, CFileHandle& probe, ContentRef* content);
    // Where the last Append put its content in the open batch, while that batch is open; false
    // when it wrote nothing (equal content, or a failure).
    bool LastWritten(ContentRef* written) const;
    // Entries appended and not yet committed, and the bytes they took.
    uint32_t PendingEntries() const;
    uint64_t PendingBytes() const;
    // Whether the open batch goes into the pack at packPath.
    bool BatchGoesTo(const char* packPath) const;
    // The path of the open batch's pack; empty when none is open.
    std::string BatchPath() const;
    // Flushes and commits the open batch; raises the count (CountCommitsIn) by its entries. False, with
    // the last error set, when it could not be committed: its entries are then each old or
    // new, and none of them is counted.
    bool Commit();
    // The same for the last batch of a run that stops: no room is left after a new index.
    bool CommitLast() {
        m_roomWanted = 0;
        return Commit();
    }

    // Once switched on (the update run does), the first write into a pack is preceded by a
    // compact rewrite of the pack when its dead
    // bytes outweigh its live ones, or when the growth planned for it (PlanGrowth, 0 unless
    // told) would carry it to the offset limit while its live content would fit
    // (pack_compact.h). progress is called as the rewrite goes on.
    void CompactBeforeFirstWrite() { m_bCompact = true; }
    void PlanGrowth(const std::string& packPath, uint64_t bytes) { m_plannedGrowth[packPath] = bytes; }
    void OnCompactProgress(CompactProgress progress) { m_compactProgress = std::move(progress); }

    // Entries of committed batches are added to *count, which the caller keeps (the run counts
    // what it wrote); none when not told.
    void CountCommitsIn(uint32_t* count) { m_committedCount = count; }

    // Forgets every pack (at the end of the run); an open batch is dropped.
    void Clear();
    // The file at path was written whole with length bytes (a C, R or D entry). If it is a
    // known pack, it may now hold other records behind the same length and header: it is read
    // afresh when next used. No batch is open then.
    void ForgetWrittenWhole(const char* path, int64_t length);

private:
    struct Pack;
    Pack* Current(const char* packPath, CFileHandle& probe);
    bool AppendTo(Pack& pack, const ContentRef& incoming, const char* entryName, CFileHandle& probe,
                  uint32_t laterEntries, bool* compacted);

    bool CompactIfDue(const std::string& packPath, bool* compacted);

    std::vector<std::unique_ptr<Pack>> m_packs;
    std::set<std::string> m_compactionConsidered;  // folded paths
    std::map<std::string, uint64_t> m_plannedGrowth;
    CompactProgress m_compactProgress;
    bool m_bCompact = false;
    Pack* m_batchPack = nullptr;  // the pack of the open batch
    int64_t m_lastWrittenAt = -1;  // the content of the last Append in the open batch
    uint32_t m_lastWrittenSize = 0;
    uint32_t m_roomWanted = 0;
    uint32_t* m_committedCount = nullptr;
};

