#include "pack/pack_compact.h"

#include <algorithm>
#include <map>
#include <new>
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

// A run of bytes that the header, the index or a record covers. Offsets and sizes are 32-bit in
// the file: a pack of many records keeps its ranges in half the room.
struct Range {
    uint32_t offset;
    uint32_t size;
    bool operator<(const Range& other) const {
        return offset != other.offset ? offset < other.offset : size < other.size;
    }
};

// Adds a range of bytes; an empty one covers nothing, and one that follows the last one
// directly, or repeats it, joins it (a name and its content written one after the other).
void AddRange(std::vector<Range>& ranges, uint32_t offset, uint32_t size) {
    if (size == 0) return;
    if (!ranges.empty()) {
        Range& last = ranges.back();
        if (last.offset == offset && last.size == size) return;
        if (uint64_t{last.offset} + last.size == offset && uint64_t{last.size} + size <= UINT32_MAX) {
            last.size += size;
            return;
        }
    }
    ranges.push_back({offset, size});
}


bool MeasureSpace(const char* path, PackSpace* space) {
    CFileHandle file;
    PackLayout layout;
    if (!file.OpenRead(path) || !ReadPackLayout(file, file.GetLength(), &layout) || !layout.indexInside) {
        if (GetLastSystemError() == 0) SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    // The records are read a piece at a time; only the ranges they cover are kept.
    std::vector<Range> ranges{{0, kPackHeaderSize}};
    AddRange(ranges, layout.header.indexOffset, uint32_t(PackIndexBytes(layout.header)));
    bool inside = true;
    bool read = ForEachIndexRecord(file, layout, [&](uint32_t, const PackIndexRecord& r) {
        // A record outside the file cannot be rewritten compactly: such a pack is left as it is.
        if (!PackNameInside(r.nameOffset, r.nameLength, layout.fileLength) ||
            !PackNameInside(r.dataOffset, r.dataSize, layout.fileLength))
            return inside = false;
        AddRange(ranges, r.nameOffset, r.nameLength);
        AddRange(ranges, r.dataOffset, r.dataSize);
        return true;
    });
    if (!read || !inside) {
        SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t live = 0, coveredTo = 0;
    for (const Range& range : ranges) {
        uint64_t begin = range.offset, end = uint64_t{range.offset} + range.size;
        uint64_t from = std::max(begin, coveredTo);
        if (end > from) live += end - from;
        coveredTo = std::max(coveredTo, end);
    }
    space->length = uint64_t(layout.fileLength);
    space->live = live;
    return true;
}

bool CompactInto(const std::string& path, const std::string& out, const CompactProgress& progress,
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

// What a pack's records cost in memory grows with the records that the file holds: a pack too
// large for the memory at hand is not measured or rewritten, with that as the error.
template <typename Work>
bool WithinMemory(const Work& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace

bool MeasurePackSpace(const char* path, PackSpace* space) {
    return WithinMemory([&] { return MeasureSpace(path, space); });
}

bool CompactPack(const std::string& path, const std::string& out, const CompactProgress& progress,
                 const char* workSuffix) {
    return WithinMemory([&] { return CompactInto(path, out, progress, workSuffix); });
}

bool DeadOutweighsLive(const PackSpace& space) { return space.Dead() > space.live; }

bool WouldPassOffsetLimit(const PackSpace& space, uint64_t plannedGrowth) {
    uint64_t limit = uint64_t(kPackOffsetLimit);
    return space.length + plannedGrowth >= limit && space.live + plannedGrowth < limit;
}
