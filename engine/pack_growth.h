#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One I entry of a run into one destination pack, in list order.
struct PlannedPackEntry {
    std::string name;    // the entry's name in the pack
    uint32_t size = 0;   // bytes of the new content
    bool present = false;    // the pack holds an entry of that name before the run
    bool unchanged = false;  // known to hold the new content already: nothing is written
};

struct PackGrowth {
    uint64_t bytes = 0;        // what the run appends to the pack
    bool passesLimit = false;  // an append would end past the offset limit (2 GiB)
};

// What the apply pass appends to a pack of packLength bytes and recordCount records for these
// entries, exactly as it writes them: a repoint appends the content; an add appends the name
// with its zero byte and the content, and a new index with room for the entries still ahead,
// unless an earlier add of the run left room, which then takes the record. A missing entry
// with empty content is never added.
PackGrowth SumPackGrowth(int64_t packLength, uint32_t recordCount, const std::vector<PlannedPackEntry>& planned);
