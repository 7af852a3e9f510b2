#include "pack/pack_survey.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fileio/file_handle.h"
#include "pack/block_reader.h"

namespace {

// Names are read whole for listing; a stored "name" of megabytes is damage, not a name.
constexpr uint32_t kListedNameLength = 65536;
// What the survey keeps for each record while it walks: the name table's hash and two slots,
// and at most two byte ranges.
constexpr uint64_t kBytesPerRecord = 4 + 2 * 4 + 2 * 8;

// A run of bytes that the header, the index or a record refers to. Offsets and sizes are
// 32-bit in the file: a pack of many records keeps its ranges in half the room.
struct Range {
    uint32_t offset;
    uint32_t size;
    bool operator<(const Range& other) const {
        return offset != other.offset ? offset < other.offset : size < other.size;
    }
};

// Adds a range, joined to the last one where it follows it directly (a name and its content
// written one after the other, as packs are).
void AddRange(std::vector<Range>& ranges, uint32_t offset, uint32_t size) {
    if (!ranges.empty()) {
        Range& last = ranges.back();
        if (uint64_t{last.offset} + last.size == offset && uint64_t{last.size} + size <= UINT32_MAX) {
            last.size += size;
            return;
        }
    }
    ranges.push_back({offset, size});
}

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
    return uint64_t(std::max<int64_t>(fileLength, 0)) - covered;
}

// What the record leads to: its name read from where it points, and whether its content lies
// in the file.
bool ReadRecordName(BlockReader& names, int64_t fileLength, SurveyedRecord* item) {
    item->name.clear();
    item->nameInside = item->nameCut = false;
    item->sameNameAs = -1;
    const PackIndexRecord& r = item->record;
    if (r.nameLength > 0 && r.nameLength <= kListedNameLength && PackNameInside(r.nameOffset, r.nameLength, fileLength)) {
        const uint8_t* stored = names.View(r.nameOffset, r.nameLength);
        if (!stored) return false;
        const void* zero = std::memchr(stored, 0, r.nameLength);
        item->nameInside = zero != nullptr;
        if (zero) {
            size_t size = size_t(static_cast<const uint8_t*>(zero) - stored);
            // Only what a lookup can find is kept whole.
            item->nameCut = size >= kFindableNameLength;
            item->name.assign(reinterpret_cast<const char*>(stored), item->nameCut ? kFindableNameLength : size);
        }
    }
    item->contentInside = PackContentInside(r.dataOffset, r.dataSize, fileLength);
    return true;
}

}  // namespace

PackSurvey::PackSurvey() = default;
PackSurvey::~PackSurvey() = default;
PackSurvey::PackSurvey(PackSurvey&&) noexcept = default;
PackSurvey& PackSurvey::operator=(PackSurvey&&) noexcept = default;

void PackSurvey::Note(std::vector<PackFinding>& findings, uint64_t& more, PackFindingKind kind, uint32_t record) {
    if (findings.size() < kListedFindings) findings.push_back(PackFinding{kind, record});
    else ++more;
}

bool PackSurvey::Record(uint32_t position, SurveyedRecord* item) {
    if (!m_file || position >= recordCount) return false;
    if (!m_index) {
        m_index.reset(new BlockReader(*m_file));
        m_names.reset(new BlockReader(*m_file));
    }
    return ReadIndexRecord(*m_index, layout, position, &item->record) &&
           ReadRecordName(*m_names, layout.fileLength, item);
}

FoldedNameTable::NameOf PackSurvey::NameOfRecord() {
    return [this](uint32_t position, std::string* name) {
        SurveyedRecord held;
        if (!Record(position, &held)) return false;
        *name = std::move(held.name);
        return true;
    };
}

int32_t PackSurvey::Find(const std::string& name, SurveyedRecord* found) {
    int64_t position = m_firstByName.Find(name, NameOfRecord());
    if (position < 0) return -1;
    if (found && !Record(uint32_t(position), found)) return -1;
    return int32_t(position);
}

PackSurveyFailure SurveyPackAt(const std::string& path, PackSurvey* survey, const RecordVisitor& visit) {
    std::unique_ptr<CFileHandle> file(new CFileHandle);
    if (!file->OpenRead(path.c_str())) {
        *survey = PackSurvey{};
        return PackSurveyFailure::CannotOpen;
    }
    BlockReader blocks(*file);
    PackSurveyFailure failure = SurveyOpenPack(*file, blocks, survey, visit);
    if (failure == PackSurveyFailure::None) survey->m_ownFile = std::move(file);
    return failure;
}

PackSurveyFailure SurveyOpenPack(CFileHandle& file, BlockReader& blocks, PackSurvey* survey, const RecordVisitor& visit) {
    *survey = PackSurvey{};
    survey->m_file = &file;
    auto& problems = survey->problems;
    auto& warnings = survey->warnings;
    PackLayout& layout = survey->layout;
    // Judged as the update run's loader judges it: a pack it loads whole is sound here.
    if (!ReadPackLayout(file, file.GetLength(), &layout)) {
        problems.push_back(PackFinding{PackFindingKind::NoHeader});
        survey->deadBytes = uint64_t(std::max<int64_t>(layout.fileLength, 0));
        return PackSurveyFailure::None;
    }
    if (!layout.signature) problems.push_back(PackFinding{PackFindingKind::NoSignature});
    const PackHeader& header = layout.header;
    std::vector<Range> ranges{{0, kPackHeaderSize}};
    // Only an index that lies inside the file gets room for its records.
    if (!layout.indexInside) {
        problems.push_back(PackFinding{PackFindingKind::IndexOutside});
        survey->deadBytes = Unreferenced(ranges, layout.fileLength);
        return PackSurveyFailure::None;
    }
    uint32_t indexBytes = uint32_t(PackIndexBytes(header));
    if (indexBytes != header.indexSize) warnings.push_back(PackFinding{PackFindingKind::IndexSizeRemainder});
    uint32_t count = layout.RecordCount();
    survey->recordCount = count;
    auto noMemory = [&] {
        PackLayout claimed = layout;  // what the message names
        *survey = PackSurvey{};
        survey->layout = claimed;
        return PackSurveyFailure::NoMemory;
    };
    if (uint64_t{count} * kBytesPerRecord > SIZE_MAX / 2) return noMemory();
    try {
        survey->m_firstByName.Reserve(count);
        ranges.reserve(2 * size_t{count} + 2);
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
    AddRange(ranges, header.indexOffset, indexBytes);

    SurveyedRecord item;
    FoldedNameTable::NameOf nameOf = survey->NameOfRecord();
    bool readable = true;
    bool walked = ForEachIndexRecord(file, layout, [&](uint32_t i, const PackIndexRecord& record) {
        item.record = record;
        if (!ReadRecordName(blocks, layout.fileLength, &item)) return readable = false;
        const PackIndexRecord& r = item.record;
        if (item.nameInside) {
            AddRange(ranges, r.nameOffset, r.nameLength);
            if (!item.nameCut) {
                int64_t earlier = survey->m_firstByName.Add(item.name, nameOf);
                if (earlier == FoldedNameTable::kUnreadable) return readable = false;
                item.sameNameAs = int32_t(earlier);
            } else {
                survey->m_firstByName.Skip();
            }
        } else {
            survey->m_firstByName.Skip();
            survey->Note(problems, survey->moreProblems, PackFindingKind::NameOutside, i);
        }
        if (item.nameInside && r.nameLength > kFindableNameLength)
            survey->Note(problems, survey->moreProblems, PackFindingKind::NameNeverFound, i);
        if (item.contentInside) AddRange(ranges, r.dataOffset, r.dataSize);
        else survey->Note(problems, survey->moreProblems, PackFindingKind::ContentOutside, i);
        if (item.sameNameAs >= 0) survey->Note(warnings, survey->moreWarnings, PackFindingKind::NameFoldsToEarlier, i);
        if (visit) visit(i, item);
        return true;
    });
    if (!walked || !readable) return PackSurveyFailure::CannotRead;
    survey->deadBytes = Unreferenced(ranges, layout.fileLength);
    return PackSurveyFailure::None;
}
