#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PackSpace;

// One I entry of a run into one destination pack, in list order.
struct PlannedPackEntry {
    std::string name;    // the entry's name in the pack
    uint32_t size = 0;   // bytes of the new content
    int32_t position = -1;   // the record of that name before the run, -1 when the pack lacks it
    bool unchanged = false;  // known to hold the new content already: nothing is written
    bool batchEndsBefore = false;  // an entry between it and the one before ends the batch
    uint32_t oldSize = 0;    // the size of the record's content before the run, for a repoint
};

struct PackGrowth {
    uint64_t bytes = 0;        // what the run appends to the pack
    bool passesLimit = false;  // an append would end past the offset limit (2 GiB)
    // What the run leaves referenced by nothing: the old content of each repoint, and each index
    // that a new one replaces, with the room left after it that no add filled.
    uint64_t freed = 0;
};

// What the apply pass appends to a pack of packLength bytes, whose index of recordCount records
// lies at indexOffset, for these entries, exactly as a run that is never held writes them: a
// repoint appends the content; an add appends the name with its zero byte and the content. The
// entries go in batches (pack/pack_batch.h), and each commit whose adds find no room left by
// this run after the index, or one of whose repoints writes record bytes across a 512-byte
// sector, appends a whole new index with room for the entries still ahead.
PackGrowth SumPackGrowth(int64_t packLength, uint32_t indexOffset, uint32_t recordCount,
                         const std::vector<PlannedPackEntry>& planned);

// The growth that the apply pass gives a pack it finds on the disk (not one that an earlier
// entry of the run writes whole): the sum above over the pack as it is, or, where the pass
// rewrites the pack compactly before its first write into it (its dead bytes outweigh its live
// ones, or only that makes room for the growth: pack_compact.h), over the compact copy, whose
// live bytes end in the index. measure gives the pack's space, asked only when the pack grows;
// false when it cannot be measured, and such a pack is never rewritten. patchkit make reckons
// OLD's pack with this same rule.
struct PackGrowthPlan {
    PackGrowth growth;
    bool compacted = false;  // the growth starts from the compact copy
    uint64_t start = 0;      // where the growth starts: the pack's length, or the copy's
};
PackGrowthPlan PlanPackGrowth(int64_t packLength, uint32_t indexOffset, uint32_t recordCount,
                              const std::vector<PlannedPackEntry>& planned,
                              const std::function<bool(PackSpace*)>& measure);
