/*
 * Replays the planned entries in list order by arithmetic alone, carrying the record count, spare
 * index room and names added so far, since these decide what a later entry costs.
 */
#include "engine/pack_growth.h"

#include <set>

#include "pack/pack_format.h"

PackGrowth SumPackGrowth(int64_t packLength, uint32_t recordCount, const std::vector<PlannedPackEntry>& planned) {
    PackGrowth growth;
    uint64_t records = recordCount;
    uint64_t room = 0;
    std::set<std::string> added;
    for (size_t i = 0; i < planned.size(); ++i) {
        const PlannedPackEntry& entry = planned[i];
        std::string folded = FoldedPackName(entry.name);
        // A name added earlier in the run is repointed the second time: content only, no new
        // record.
        bool present = entry.present || added.count(folded) != 0;
        if (present) {
            if (!entry.unchanged) growth.bytes += entry.size;
            continue;
        }
        if (entry.size == 0) continue;
        growth.bytes += entry.name.size() + 1 + entry.size;
        uint64_t later = planned.size() - 1 - i;
        if (room > 0) {
            --room;
        } else {
            // With 10 records and three adds planned, the first pays for 10 + 1 + 2 = 13 records
            // and leaves room for the other two.
            growth.bytes += (records + 1 + later) * kPackIndexRecordSize;
            room = later;
        }
        ++records;
        added.insert(folded);
    }
    // Appends only grow the file: the last one ends furthest.
    growth.passesLimit = growth.bytes > 0 && uint64_t(packLength) + growth.bytes > uint64_t(kPackOffsetLimit);
    return growth;
}
