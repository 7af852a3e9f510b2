#pragma once
#include <cstdint>
#include <functional>
#include <string>

// How a pack's bytes are used: live bytes are those the header, the index, a record's name or
// a record's content cover (counted once where they overlap); the rest is dead, left behind by
// updates that repointed entries and replaced indexes.
struct PackSpace {
    uint64_t length = 0;
    uint64_t live = 0;
    uint64_t Dead() const { return length - live; }
};

// False when the pack cannot be read, or its index or a record does not lie inside it: such a
// pack is never rewritten.
bool MeasurePackSpace(const char* path, PackSpace* space);

// The two reasons to rewrite a pack before an update writes into it:
// more dead bytes than live ones;
bool DeadOutweighsLive(const PackSpace& space);
// the update's planned growth would carry the pack's offsets to 2 GiB, while its live bytes
// with that growth would stay below.
bool WouldPassOffsetLimit(const PackSpace& space, uint64_t plannedGrowth);

// Called with the bytes copied so far and the bytes to copy in all.
using CompactProgress = std::function<void(uint64_t done, uint64_t total)>;

// Rewrites the pack at path compactly into out (which may be path itself): the records in
// their order with their stored name bytes and reserved fields, header bytes 6 to 15, and
// records that shared bytes still sharing them; only live bytes are copied. out is written
// whole beside itself, flushed, and then put in place, so it names the old file or the new one.
// A pack with a record outside the file is not rewritten (ERROR_INVALID_DATA). False with the
// last error set.
bool CompactPack(const std::string& path, const std::string& out, const CompactProgress& progress,
                 const char* workSuffix = ".partial");

// The work file of the update run's own compaction, the pack's path followed by this: a name
// that no game file has, so that a file of that name is one that an earlier run left.
constexpr char kRunCompactionSuffix[] = "~UpDate.compact";
