#include "tools/patchkit/pack_survey.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "fileio/file_handle.h"
#include "tools/patchkit/block_reader.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The update run keeps no name longer than this (with its zero byte): such an entry is there,
// but never found.
constexpr uint32_t kFindableNameLength = 256;
// Names are read whole for listing; a stored "name" of megabytes is damage, not a name.
constexpr uint32_t kListedNameLength = 65536;

// A run of bytes that the header, the index or a record refers to. Offsets and sizes are
// 32-bit in the file: a pack of many records keeps its ranges in half the room.
struct Range {
    uint32_t offset;
    uint32_t size;
    bool operator<(const Range& other) const {
        return offset != other.offset ? offset < other.offset : size < other.size;
    }
};

// Sorts ranges in place.
uint64_t Unreferenced(std::vector<Range>& ranges, int64_t fileLength) {
    std::sort(ranges.begin(), ranges.end());
    uint64_t covered = 0, end = 0;
    for (const Range& range : ranges) {
        uint64_t from = std::max(uint64_t{range.offset}, end);
        uint64_t to = uint64_t{range.offset} + range.size;
        if (to > from) {
            covered += to - from;
            end = to;
        }
    }
    return uint64_t(fileLength) - covered;
}

std::string Numbered(const char* what, size_t position) {
    return std::string(what) + " (#" + std::to_string(position) + ")";
}

}  // namespace

namespace {

uint64_t FoldedHash(const char* name, size_t size) {
    uint64_t hash = 1469598103934665603u;
    for (size_t i = 0; i < size; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        hash = (hash ^ uint8_t(c)) * 1099511628211u;
    }
    return hash;
}

// The slot of name: the one holding the first record of that name, or the free one where it
// would go.
size_t Slot(const PackSurvey& survey, const char* name, size_t size) {
    size_t mask = survey.firstByName.size() - 1;
    for (size_t slot = FoldedHash(name, size) & mask;; slot = (slot + 1) & mask) {
        int32_t held = survey.firstByName[slot];
        if (held == 0) return slot;
        const SurveyedRecord& item = survey.records[size_t(held - 1)];
        if (PackNamesEqual(name, uint32_t(size), survey.names.data() + item.nameAt, item.nameSize)) return slot;
    }
}

}  // namespace

int32_t PackSurvey::Find(const std::string& name) const {
    if (firstByName.empty()) return -1;
    return firstByName[Slot(*this, name.data(), name.size())] - 1;
}

bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error) {
    CFileHandle file;
    if (!file.OpenRead(path.c_str())) {
        *survey = PackSurvey{};
        *error = "cannot open the pack: " + Shown(path);
        return false;
    }
    BlockReader blocks(file);
    return SurveyPackFile(file, blocks, path, survey, error);
}

bool SurveyPackFile(CFileHandle& file, BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit) {
    *survey = PackSurvey{};
    survey->fileLength = file.GetLength();
    uint8_t head[kPackHeaderSize];
    if (survey->fileLength < int64_t{kPackHeaderSize} || file.ReadAt(0, head, kPackHeaderSize) != kPackHeaderSize) {
        survey->problems.push_back("no header: the file is shorter than 24 bytes");
        survey->deadBytes = uint64_t(std::max<int64_t>(survey->fileLength, 0));
        return true;
    }
    survey->header = PackHeader::Decode(head);
    survey->signature = HasPackSignature(head);
    if (!survey->signature) survey->problems.push_back("no signature \"QVR001\"");
    const PackHeader& header = survey->header;
    std::vector<Range> ranges{{0, kPackHeaderSize}};
    // Judged as the update run's loader judges it: a pack it loads whole is sound here.
    survey->indexInside = PackIndexInside(header, survey->fileLength);
    if (!survey->indexInside) {
        survey->problems.push_back("the index lies outside the file");
        survey->deadBytes = Unreferenced(ranges, survey->fileLength);
        return true;
    }
    uint32_t indexBytes = uint32_t(PackIndexBytes(header));
    if (indexBytes != header.indexSize)
        survey->warnings.push_back("the index size " + std::to_string(header.indexSize) +
                                   " is not a multiple of 20: its last " + std::to_string(header.indexSize - indexBytes) +
                                   " bytes are ignored");
    ranges.push_back({header.indexOffset, indexBytes});

    std::vector<uint8_t> index(indexBytes);
    if (indexBytes && file.ReadAt(header.indexOffset, index.data(), indexBytes) != indexBytes) {
        *error = "cannot read the pack: " + Shown(path);
        return false;
    }
    size_t slots = 16;
    while (slots < 2 * size_t(header.RecordCount())) slots *= 2;
    survey->firstByName.assign(slots, 0);
    ranges.reserve(2 + 2 * size_t(header.RecordCount()));
    survey->records.resize(header.RecordCount());
    std::string& names = survey->names;
    names.reserve(size_t(header.RecordCount()) * 24);
    std::string stored;
    for (size_t i = 0; i < survey->records.size(); ++i) {
        SurveyedRecord& item = survey->records[i];
        item.record = PackIndexRecord::Decode(&index[i * kPackIndexRecordSize]);
        const PackIndexRecord& r = item.record;
        if (r.nameLength > 0 && r.nameLength <= kListedNameLength && PackNameInside(r.nameOffset, r.nameLength, survey->fileLength)) {
            stored.resize(r.nameLength);
            if (!blocks.Read(r.nameOffset, &stored[0], r.nameLength)) {
                *error = "cannot read the pack: " + Shown(path);
                return false;
            }
            size_t zero = stored.find('\0');
            item.nameInside = zero != std::string::npos;
            if (item.nameInside) {
                // Only what a lookup can find is kept whole: thousands of records may each
                // name tens of KiB.
                item.nameCut = zero >= kFindableNameLength;
                item.nameAt = uint32_t(names.size());
                item.nameSize = uint32_t(item.nameCut ? kFindableNameLength : zero);
                names.append(stored, 0, item.nameSize);
            }
        }
        if (item.nameInside) {
            ranges.push_back({r.nameOffset, r.nameLength});
            if (!item.nameCut) {
                int32_t& slot = survey->firstByName[Slot(*survey, names.data() + item.nameAt, item.nameSize)];
                if (slot != 0) item.sameNameAs = slot - 1;
                else slot = int32_t(i) + 1;
            }
        } else {
            survey->problems.push_back(Numbered("name outside the file or without its zero byte", i));
        }
        if (item.nameInside && r.nameLength > kFindableNameLength)
            survey->problems.push_back(Numbered("name longer than 255 bytes: never found", i));
        item.contentInside = PackContentInside(r.dataOffset, r.dataSize, survey->fileLength);
        if (item.contentInside) ranges.push_back({r.dataOffset, r.dataSize});
        else survey->problems.push_back(Numbered("content outside the file", i));
        if (item.sameNameAs >= 0)
            survey->warnings.push_back(Numbered("name folds to an earlier record's: only the first is found", i) + ": " + Shown(survey->Name(i)));
        if (visit) visit(*survey, i);
    }
    survey->deadBytes = Unreferenced(ranges, survey->fileLength);
    return true;
}
