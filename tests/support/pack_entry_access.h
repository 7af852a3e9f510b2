#pragma once
#include <cstdint>
#include <memory>

class CPackFile;
class PackUpdates;
struct ContentRef;

// Entry reads and in-place writes through a CPackFile, for tests only: the update run reads
// through LocateEntry and writes through its batches (pack/pack_entry_update.h).

// With content null: true when the entry exists and the pack opens; size is not touched.
// Otherwise true when the whole content was read: content receives size + 1 bytes, the last
// one 0. On false neither output is touched.
bool ReadEntry(CPackFile& pack, const char* name, std::unique_ptr<uint8_t[]>* content, uint32_t* size);

// Repoints the record of name to new content; the low 32 bits of size are stored. False,
// with nothing written, for an offset outside 0 to 2^31 - 1.
bool SetEntryData(CPackFile& pack, const char* name, int64_t offset, uint64_t size);

// Writes a new index with one more record at the end of the file and points the header at
// it. Sends the object back to unloaded, so the next lookup finds the new entry.
bool AddEntry(CPackFile& pack, int64_t nameOffset, uint64_t nameLength, int64_t dataOffset, uint64_t dataSize);

// One entry put into a pack and committed at once (PackUpdates::Append, then Commit). True when
// nothing more is to be done; false, with the last error set, when nothing was written.
bool UpdateAndCommit(PackUpdates& updates, const char* packPath, const ContentRef& incoming, const char* entryName,
                     uint32_t laterEntries);

// One entry update on its own, as the first of a run, from the file sourceName: no room is left
// after an added index. The entries it commits are added to *updated when given.
bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName, uint32_t* updated = nullptr);
