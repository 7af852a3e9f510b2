/*
 * Walks a pack's index, checks where each record's name and content lie, and keeps the outcome in
 * a PackSurvey that can be searched by name. SurveyPack opens the file for SurveyPackFile, which
 * judges header and index, sizes the tables, then reads each record with ReadRecordAt and enters
 * its name through Slot. Find uses the same hashes and slots afterwards, and Record reads a record
 * back from the file for both Find and Slot. Damage becomes a problem text and still returns true;
 * false means that opening, reading or memory failed.
 */
#include "tools/patchkit/pack_survey.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fileio/file_handle.h"
#include "pack/block_reader.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Names are read whole for listing; a stored "name" of megabytes is damage, not a name.
constexpr uint32_t kListedNameLength = 65536;
// What the survey keeps for each record while it walks: a hash, two table slots and at most two
// byte ranges.
constexpr uint64_t kBytesPerRecord = 4 + 2 * 4 + 2 * 8;

// A run of bytes that the header, the index or a record refers to. Offsets and sizes are
// 32-bit in the file: a pack of many records keeps its ranges in half the room.
struct Range {
    uint32_t offset;
    uint32_t size;
    // Offset order is what lets Unreferenced count overlapping ranges in one pass.
    bool operator<(const Range& other) const {
        return offset != other.offset ? offset < other.offset : size < other.size;
    }
};

// Adds a range, joined to the last one where it follows it directly (a name and its content
// written one after the other, as packs are).
void AddRange(std::vector<Range>& ranges, uint32_t offset, uint32_t size) {
    if (!ranges.empty()) {
        Range& last = ranges.back();
        // The sums are made in 64 bits so that they cannot wrap. {24, 10} followed by offset 34,
        // size 100 becomes {24, 110}; a joined size beyond 32 bits starts a new range instead.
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
    // end is the furthest byte counted so far, so bytes shared by several records count once. In a
    // file of 300 bytes, {0, 24}, {24, 100}, {50, 20} and {200, 10} cover 24 + 100 + 0 + 10 = 134,
    // which leaves 166 unreferenced.
    uint64_t covered = 0, end = 0;
    for (const Range& range : ranges) {
        uint64_t from = std::max(uint64_t{range.offset}, end);
        uint64_t to = uint64_t{range.offset} + range.size;
        if (to > from) {
            covered += to - from;
            end = to;
        }
    }
    // Holds only for ranges that lie inside the file; one reaching past its end could make the
    // difference wrap to a huge number. Callers therefore check a range before adding it.
    return uint64_t(fileLength) - covered;
}

std::string Numbered(const char* what, size_t position) {
    return std::string(what) + " (#" + std::to_string(position) + ")";
}

// 32-bit FNV-1a over the name with ASCII capitals made small, so "A.TXT" and "a.txt" hash alike.
// It has to fold whatever PackNamesEqual folds: Slot passes over a record whose hash differs
// without comparing the names.
uint32_t FoldedHash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        hash = (hash ^ uint8_t(c)) * 16777619u;
    }
    return hash;
}

// Reads the record at position from the index and its name from where it points.
bool ReadRecordAt(BlockReader& index, BlockReader& names, const PackHeader& header, int64_t fileLength,
                  uint32_t position, SurveyedRecord* item) {
    uint8_t bytes[kPackIndexRecordSize];
    if (!index.Read(uint64_t{header.indexOffset} + uint64_t{position} * kPackIndexRecordSize, bytes, sizeof bytes))
        return false;
    item->record = PackIndexRecord::Decode(bytes);
    // The walk hands in the same item for each record, so what the last one left is cleared first.
    item->name.clear();
    item->nameInside = item->nameCut = false;
    item->sameNameAs = -1;
    const PackIndexRecord& r = item->record;
    // A length of 0 or above kListedNameLength leaves nameInside false, just as a name beyond the
    // file's end does. The length is tested before View is asked for that many bytes.
    if (r.nameLength > 0 && r.nameLength <= kListedNameLength && PackNameInside(r.nameOffset, r.nameLength, fileLength)) {
        const uint8_t* stored = names.View(r.nameOffset, r.nameLength);
        if (!stored) return false;
        const void* zero = std::memchr(stored, 0, r.nameLength);
        item->nameInside = zero != nullptr;
        if (zero) {
            // The name ends at its first zero byte, whatever length the record gives: "a.txt" with
            // a zero after it, stored with length 10, is a name of 5 characters.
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
// Defined here, where BlockReader and CFileHandle are complete types: the header only declares
// them, and the unique_ptr members need the full types to delete what they own.
PackSurvey::~PackSurvey() = default;
PackSurvey::PackSurvey(PackSurvey&&) noexcept = default;
PackSurvey& PackSurvey::operator=(PackSurvey&&) noexcept = default;

void PackSurvey::Note(std::vector<std::string>& messages, size_t& more, const std::function<std::string()>& text) {
    // Past the listed ones a message is only counted, never made: millions of them would churn
    // the heap for nothing.
    if (messages.size() < kListedMessages) messages.push_back(text());
    else ++more;
}

bool PackSurvey::Record(uint32_t position, SurveyedRecord* item) {
    if (!m_file || position >= recordCount) return false;
    // The readers are made at the first call, so a survey that never reads a record again goes
    // without them.
    if (!m_index) {
        m_index.reset(new BlockReader(*m_file));
        m_names.reset(new BlockReader(*m_file));
    }
    return ReadRecordAt(*m_index, *m_names, header, fileLength, position, item);
}

// Probes onward from hash % count and wraps at the end: in a table of 7 slots, hash 17 starts at
// slot 3 and goes on with 4, 5, 6, 0. The loop ends because the table has more slots than records,
// so a free one is always met. The table must not be empty; Find checks that before calling.
int64_t PackSurvey::Slot(const std::string& name, uint32_t hash) {
    size_t count = m_slots.size();
    SurveyedRecord held;
    for (size_t slot = hash % count;; slot = slot + 1 == count ? 0 : slot + 1) {
        uint32_t at = m_slots[slot];
        if (at == 0) return int64_t(slot);
        // The kept hash spares a read from the file for most names that merely share the way;
        // equal hashes still need the names compared.
        if (m_hashes[at - 1] != hash) continue;
        if (!Record(at - 1, &held)) return -1;
        if (PackNamesEqual(name.data(), uint32_t(name.size()), held.name.data(), uint32_t(held.name.size())))
            return int64_t(slot);
    }
}

int32_t PackSurvey::Find(const std::string& name, SurveyedRecord* found) {
    if (m_slots.empty()) return -1;
    int64_t slot = Slot(name, FoldedHash(name));
    if (slot < 0 || m_slots[size_t(slot)] == 0) return -1;
    uint32_t position = m_slots[size_t(slot)] - 1;
    if (found && !Record(position, found)) return -1;
    return int32_t(position);
}

bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error, const RecordVisitor& visit) {
    std::unique_ptr<CFileHandle> file(new CFileHandle);
    if (!file->OpenRead(path.c_str())) {
        *survey = PackSurvey{};
        *error = "cannot open the pack: " + Shown(path);
        return false;
    }
    BlockReader blocks(*file);
    if (!SurveyPackFile(*file, blocks, path, survey, error, visit)) return false;
    // Handed over last, because SurveyPackFile begins by replacing *survey and would drop a file
    // stored earlier. The handle itself does not move, so m_file still points to it.
    survey->m_ownFile = std::move(file);
    return true;
}

bool SurveyPackFile(CFileHandle& file, BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit) {
    *survey = PackSurvey{};
    survey->m_file = &file;
    survey->fileLength = file.GetLength();
    uint8_t head[kPackHeaderSize];
    if (survey->fileLength < int64_t{kPackHeaderSize} || file.ReadAt(0, head, kPackHeaderSize) != kPackHeaderSize) {
        survey->problems.push_back("no header: the file is shorter than 24 bytes");
        // Without a header nothing refers to any byte, so the whole length counts as dead, a
        // negative length as 0.
        survey->deadBytes = uint64_t(std::max<int64_t>(survey->fileLength, 0));
        return true;
    }
    survey->header = PackHeader::Decode(head);
    survey->signature = HasPackSignature(head);
    if (!survey->signature) survey->problems.push_back("no signature \"QVR001\"");
    const PackHeader& header = survey->header;
    std::vector<Range> ranges{{0, kPackHeaderSize}};
    // Judged as the update run's loader judges it: a pack it loads whole is sound here. Only an
    // index that lies inside the file gets room for its records.
    survey->indexInside = PackIndexInside(header, survey->fileLength);
    if (!survey->indexInside) {
        survey->problems.push_back("the index lies outside the file");
        survey->deadBytes = Unreferenced(ranges, survey->fileLength);
        return true;
    }
    uint32_t indexBytes = uint32_t(PackIndexBytes(header));
    // With an index size of 50, two records of 20 bytes are used and the last 10 bytes are left
    // over.
    if (indexBytes != header.indexSize)
        survey->warnings.push_back("the index size " + std::to_string(header.indexSize) +
                                   " is not a multiple of 20: its last " + std::to_string(header.indexSize - indexBytes) +
                                   " bytes are ignored");
    uint32_t count = header.RecordCount();
    survey->recordCount = count;
    auto noMemory = [&] {
        *survey = PackSurvey{};
        *error = "not enough memory for the index of " + std::to_string(count) + " records: " + Shown(path);
        return false;
    };
    // Tested in 64 bits before the sizes below are worked out in size_t, which could wrap where it
    // has 32 bits. At 28 bytes a record, such a build stops at about 76 million records.
    if (uint64_t{count} * kBytesPerRecord > SIZE_MAX / 2) return noMemory();
    try {
        survey->m_hashes.assign(count, 0);
        // Two slots a record and one more keep at least half the table free, which Slot needs to
        // end its search. No records means no table.
        survey->m_slots.assign(count ? 2 * size_t{count} + 1 : 0, 0);
        // Room for the header, the index and two ranges a record, so that AddRange does not have
        // to grow the vector outside this try.
        ranges.reserve(2 * size_t{count} + 2);
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
    AddRange(ranges, header.indexOffset, indexBytes);

    BlockReader index(file);
    SurveyedRecord item;
    auto& problems = survey->problems;
    auto& warnings = survey->warnings;
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadRecordAt(index, blocks, header, survey->fileLength, i, &item)) {
            *error = "cannot read the pack: " + Shown(path);
            return false;
        }
        const PackIndexRecord& r = item.record;
        if (item.nameInside) {
            AddRange(ranges, r.nameOffset, r.nameLength);
            // A cut name gets neither hash nor slot, so Find never returns its record.
            if (!item.nameCut) {
                uint32_t hash = FoldedHash(item.name);
                survey->m_hashes[i] = hash;
                int64_t slot = survey->Slot(item.name, hash);
                if (slot < 0) {
                    *error = "cannot read the pack: " + Shown(path);
                    return false;
                }
                uint32_t& held = survey->m_slots[size_t(slot)];
                // The first record keeps the slot. If records 4 and 9 fold to the same name, the
                // slot holds 5 and record 9 gets sameNameAs 4.
                if (held != 0) item.sameNameAs = int32_t(held - 1);
                else held = i + 1;
            }
        } else {
            survey->Note(problems, survey->m_moreProblems, [i] { return Numbered("name outside the file or without its zero byte", i); });
        }
        if (item.nameInside && r.nameLength > kFindableNameLength)
            survey->Note(problems, survey->m_moreProblems, [i] { return Numbered(("name longer than " + std::to_string(kLongestFindableName) + " bytes: never found").c_str(), i); });
        if (item.contentInside) AddRange(ranges, r.dataOffset, r.dataSize);
        else survey->Note(problems, survey->m_moreProblems, [i] { return Numbered("content outside the file", i); });
        if (item.sameNameAs >= 0)
            survey->Note(warnings, survey->m_moreWarnings, [&] {
                return Numbered("name folds to an earlier record's: only the first is found", i) + ": " + Shown(item.name);
            });
        if (visit) visit(i, item);
    }
    if (survey->m_moreProblems) problems.push_back(std::to_string(survey->m_moreProblems) + " more problems like these");
    if (survey->m_moreWarnings) warnings.push_back(std::to_string(survey->m_moreWarnings) + " more warnings like these");
    // Sorting waits until the walk is over, since AddRange joins neighbours in the order the
    // records come.
    survey->deadBytes = Unreferenced(ranges, survey->fileLength);
    return true;
}
