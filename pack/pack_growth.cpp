/*
 * Reckons how far a run makes a pack grow by replaying its batches on plain counters, without
 * touching a file. SumPackGrowth moves a pretended end of file, index and record count through
 * each entry and each commit. PlanPackGrowth runs that sum over the pack as it stands, and again
 * over the compact copy when the measured space calls for one.
 */
#include "pack/pack_growth.h"

#include <map>

#include "pack/pack_batch.h"
#include "pack/pack_compact.h"
#include "pack/pack_format.h"

PackGrowth SumPackGrowth(int64_t packLength, uint32_t indexOffset, uint32_t recordCount,
                         const std::vector<PlannedPackEntry>& planned) {
    PackGrowth growth;
    uint64_t end = uint64_t(packLength);
    uint64_t index = indexOffset;
    uint64_t records = recordCount;
    uint64_t room = 0;  // zeroed records after the index that this run wrote
    // A name added twice in one run has position -1 both times; this map turns the second into a
    // repoint of the first.
    std::map<std::string, uint64_t> added;  // folded name -> its record
    struct Batch {
        uint32_t entries = 0;
        uint64_t bytes = 0;
        uint64_t adds = 0;
        bool crossing = false;
        uint64_t roomWanted = 0;
    } batch;
    std::map<uint64_t, uint64_t> sizes;  // record -> its content's size, for records written
    auto commit = [&] {
        // An empty batch commits nothing, so ending a batch twice in a row does no harm.
        if (batch.entries == 0) return;
        if (CommitMovesIndex(batch.adds, room, batch.crossing)) {
            growth.freed += (records + room) * kPackIndexRecordSize;
            index = end;
            // With 10 records, 2 adds and 3 entries still ahead, the new index takes 15 * 20 = 300
            // bytes and leaves room for 3.
            end += (records + batch.adds + batch.roomWanted) * kPackIndexRecordSize;
            room = batch.roomWanted;
        } else {
            // Relies on CommitMovesIndex answering true when the adds exceed the room; otherwise
            // this unsigned subtraction would wrap.
            room -= batch.adds;
        }
        records += batch.adds;
        batch = Batch();
    };
    for (size_t i = 0; i < planned.size(); ++i) {
        const PlannedPackEntry& entry = planned[i];
        // Comes before the skip below, so an unchanged entry can still end a batch.
        if (entry.batchEndsBefore || BatchEndsBefore(batch.entries, batch.bytes, true, false)) commit();
        if (entry.unchanged) continue;
        std::string folded = FoldedPackName(entry.name);
        auto earlier = added.find(folded);
        uint64_t appended = entry.size;
        if (entry.position >= 0 || earlier != added.end()) {
            uint64_t record = entry.position >= 0 ? uint64_t(entry.position) : earlier->second;
            auto known = sizes.find(record);
            // A record written earlier in the run frees the size it got then: 100 bytes replaced
            // by 40 and then by 70 free 100 + 40. Records added by the run are always in sizes, so
            // oldSize matters only for older ones.
            growth.freed += known != sizes.end() ? known->second : entry.oldSize;
            sizes[record] = entry.size;
            // A record still to be committed takes the new content with it.
            if (record < records) batch.crossing = batch.crossing || CrossesSector(int64_t(index + record * kPackIndexRecordSize + kRecordDataFieldsAt), kRecordDataFieldsSize);
        } else {
            if (UpdateAddsNothing(true, entry.size)) continue;
            appended += entry.name.size() + 1;
            // Adds are numbered after the committed records: with 10 of those and 2 adds pending,
            // this one becomes record 12.
            added[folded] = records + batch.adds;
            sizes[records + batch.adds] = entry.size;
            ++batch.adds;
        }
        end += appended;
        batch.bytes += appended;
        ++batch.entries;
        // Counts every planned entry still ahead, including repoints and unchanged ones, so it may
        // exceed the adds to come.
        batch.roomWanted = planned.size() - 1 - i;
    }
    commit();
    growth.freed += room * kPackIndexRecordSize;  // room that no add filled
    growth.bytes = end - uint64_t(packLength);
    // Appends only grow the file: the last one ends furthest.
    growth.passesLimit = growth.bytes > 0 && end > uint64_t(kPackOffsetLimit);
    return growth;
}

PackGrowthPlan PlanPackGrowth(int64_t packLength, uint32_t indexOffset, uint32_t recordCount,
                              const std::vector<PlannedPackEntry>& planned,
                              const std::function<bool(PackSpace*)>& measure) {
    PackGrowthPlan plan;
    plan.growth = SumPackGrowth(packLength, indexOffset, recordCount, planned);
    plan.start = uint64_t(packLength);
    PackSpace space;
    // A pack that does not grow is never measured, and one that cannot be measured keeps the first
    // sum.
    if (plan.growth.bytes == 0 || !measure(&space) ||
        !(DeadOutweighsLive(space) || WouldPassOffsetLimit(space, plan.growth.bytes)))
        return plan;
    // The compact copy holds the header, the names and contents, and the index last.
    uint64_t indexAt = space.live - uint64_t(recordCount) * kPackIndexRecordSize;
    // With 10000 live bytes and 100 records the index starts at 8000. The planned positions are
    // reused as they are, which requires the copy to keep the records in order.
    plan.growth = SumPackGrowth(int64_t(space.live), uint32_t(indexAt), recordCount, planned);
    plan.compacted = true;
    plan.start = space.live;
    return plan;
}
