#include "pack/pack_compact.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "pack/pack_index_reader.h"
#include "pack/pack_writer.h"
#include "platform/last_error.h"

namespace {

struct IndexRead {
    PackHeader header{};
    int64_t length = 0;
    std::vector<PackIndexRecord> records;
};

// The header and every record, through the one index reader. False when the file holds no
// header or the index does not lie inside it.
bool ReadIndex(CFileHandle& file, IndexRead* read) {
    PackLayout layout;
    read->length = file.GetLength();
    if (!ReadPackLayout(file, read->length, &layout) || !layout.indexInside) return false;
    read->header = layout.header;
    read->records.resize(layout.RecordCount());
    return ForEachIndexRecord(file, layout, [read](uint32_t i, const PackIndexRecord& record) {
        read->records[i] = record;
        return true;
    });
}

bool Inside(const IndexRead& read, uint32_t offset, uint32_t size) {
    return uint64_t{offset} + size <= uint64_t(read.length);
}

}  // namespace

bool MeasurePackSpace(const char* path, PackSpace* space) {
    CFileHandle file;
    IndexRead read;
    if (!file.OpenRead(path) || !ReadIndex(file, &read)) {
        if (GetLastSystemError() == 0) SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    // A record outside the file cannot be rewritten compactly: such a pack is left as it is.
    for (const PackIndexRecord& r : read.records) {
        if (!Inside(read, r.nameOffset, r.nameLength) || !Inside(read, r.dataOffset, r.dataSize)) {
            SetLastSystemError(ERROR_INVALID_DATA);
            return false;
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [begin, end)
    ranges.reserve(read.records.size() * 2 + 2);
    ranges.emplace_back(0, kPackHeaderSize);
    ranges.emplace_back(read.header.indexOffset, uint64_t{read.header.indexOffset} + PackIndexBytes(read.header));
    uint64_t length = uint64_t(read.length);
    for (const PackIndexRecord& r : read.records) {
        ranges.emplace_back(std::min<uint64_t>(r.nameOffset, length),
                            std::min<uint64_t>(uint64_t{r.nameOffset} + r.nameLength, length));
        ranges.emplace_back(std::min<uint64_t>(r.dataOffset, length),
                            std::min<uint64_t>(uint64_t{r.dataOffset} + r.dataSize, length));
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t live = 0, coveredTo = 0;
    for (const auto& [begin, end] : ranges) {
        uint64_t from = std::max(begin, coveredTo);
        if (end > from) live += end - from;
        coveredTo = std::max(coveredTo, end);
    }
    space->length = length;
    space->live = live;
    return true;
}

bool DeadOutweighsLive(const PackSpace& space) { return space.Dead() > space.live; }

bool WouldPassOffsetLimit(const PackSpace& space, uint64_t plannedGrowth) {
    uint64_t limit = uint64_t(kPackOffsetLimit);
    return space.length + plannedGrowth >= limit && space.live + plannedGrowth < limit;
}

bool CompactPack(const std::string& path, const std::string& out, const CompactProgress& progress,
                 const char* workSuffix) {
    CFileHandle in;
    IndexRead read;
    if (!in.OpenRead(path.c_str())) return false;
    if (!ReadIndex(in, &read)) {
        SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    uint64_t total = 0;
    for (const PackIndexRecord& r : read.records) {
        if (!Inside(read, r.nameOffset, r.nameLength) || !Inside(read, r.dataOffset, r.dataSize)) {
            SetLastSystemError(ERROR_INVALID_DATA);
            return false;
        }
        total += r.dataSize;
    }

    PackWriter writer;
    if (!writer.Open(out, read.header.unnamed, workSuffix)) return false;
    // Records that shared bytes keep sharing them.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> moved;
    auto place = [&](uint32_t offset, uint32_t size, uint32_t* newOffset) {
        auto known = moved.find({offset, size});
        if (known != moved.end()) {
            *newOffset = known->second;
            return true;
        }
        if (!writer.AppendContent(ContentRef{&in, offset, size}, newOffset)) return false;
        moved.emplace(std::make_pair(offset, size), *newOffset);
        return true;
    };
    uint64_t done = 0;
    for (const PackIndexRecord& r : read.records) {
        PackIndexRecord record = r;
        if (!place(r.nameOffset, r.nameLength, &record.nameOffset) ||
            !place(r.dataOffset, r.dataSize, &record.dataOffset))
            return false;
        writer.AddRecord(record);
        done += r.dataSize;
        if (progress) progress(done, total);
    }
    in.Close();  // the pack is replaced only once nothing holds it
    return writer.Finish();
}
