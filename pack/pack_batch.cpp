#include "pack/pack_batch.h"

#include <cstring>

#include "fileio/content_stream.h"
#include "pack/pack_index_reader.h"
#include "platform/last_error.h"

namespace {

constexpr int64_t kSector = 512;

// Every append must end at or below the offset limit, so that the pack stays below 2 GiB.
bool EndsPastLimit(int64_t at, uint64_t bytes) {
    return at < 0 || uint64_t(at) + bytes > uint64_t(kPackOffsetLimit);
}

bool WriteAt(CFileHandle& file, int64_t at, const void* bytes, uint32_t size) {
    return file.WriteAt(at, bytes, size) == size;
}

// A write that stopped short without an error of its own ran out of room on the disk.
void KeepWriteError() {
    if (GetLastSystemError() == 0) SetLastSystemError(ERROR_DISK_FULL);
}

bool TooLarge() {
    SetLastSystemError(ERROR_FILE_TOO_LARGE);
    return false;
}

}  // namespace

bool CrossesSector(int64_t offset, uint32_t n) {
    return n > 0 && offset / kSector != (offset + n - 1) / kSector;
}

bool PackBatch::Begin(const char* path, int64_t length) {
    Reset();
    if (!m_file.OpenWrite(path)) return false;
    m_begin = m_end = length;
    return true;
}

void PackBatch::Reset() {
    m_file.Close();
    m_begin = m_end = 0;
    m_entries = 0;
    m_repoints.clear();
    m_adds.clear();
}

void PackBatch::Abandon() {
    if (m_file.IsOpen() && m_end != m_begin) m_file.SetLength(m_begin);
    Reset();
}

bool PackBatch::AppendRepoint(int32_t position, const ContentRef& content) {
    int64_t dataAt = m_end;
    if (EndsPastLimit(dataAt, content.size)) return TooLarge();
    if (!CopyContent(content, m_file, dataAt)) {
        KeepWriteError();
        m_file.SetLength(m_end);
        return false;
    }
    m_repoints[position] = Data{uint32_t(dataAt), content.size};
    m_end = dataAt + content.size;
    ++m_entries;
    return true;
}

bool PackBatch::AppendAdd(const char* name, const ContentRef& content, PackIndexRecord* added) {
    uint32_t nameSize = static_cast<uint32_t>(std::strlen(name)) + 1;
    int64_t nameAt = m_end;
    int64_t dataAt = nameAt + nameSize;
    if (EndsPastLimit(dataAt, content.size)) return TooLarge();
    if (!WriteAt(m_file, nameAt, name, nameSize) || !CopyContent(content, m_file, dataAt)) {
        KeepWriteError();
        m_file.SetLength(m_end);
        return false;
    }
    *added = PackIndexRecord{uint32_t(nameAt), nameSize, uint32_t(dataAt), content.size, 0};
    m_adds.push_back(*added);
    m_end = dataAt + content.size;
    ++m_entries;
    return true;
}

bool PackBatch::Commit(PackHeader& header, uint32_t& room, uint32_t roomWanted) {
    if (!m_file.IsOpen()) return true;
    uint32_t count = header.RecordCount();
    // A later entry of a name added in this batch changes the record still to be written.
    bool crossing = false;
    for (auto it = m_repoints.begin(); it != m_repoints.end();) {
        if (uint32_t(it->first) >= count) {
            PackIndexRecord& record = m_adds[size_t(uint32_t(it->first) - count)];
            record.dataOffset = it->second.offset;
            record.dataSize = it->second.size;
            it = m_repoints.erase(it);
            continue;
        }
        int64_t fieldsAt = int64_t(PackRecordAt(header.indexOffset, uint32_t(it->first)) + kRecordDataFieldsAt);
        crossing = crossing || CrossesSector(fieldsAt, kRecordDataFieldsSize);
        ++it;
    }
    bool committed = CommitMovesIndex(m_adds.size(), room, crossing) ? CommitThroughIndex(header, room, roomWanted)
                                                      : CommitInPlace(header, room);
    if (committed) {
        m_begin = m_end;
        m_entries = 0;
        m_repoints.clear();
        m_adds.clear();
    } else {
        uint32_t error = GetLastSystemError();
        Abandon();
        SetLastSystemError(error);
    }
    return committed;
}

// Adds into the room, repoints in place; the flush puts names, contents and the new records on
// the disk before anything points at them.
bool PackBatch::CommitInPlace(PackHeader& header, uint32_t& room) {
    uint32_t count = header.RecordCount();
    if (!m_adds.empty()) {
        std::vector<uint8_t> records(m_adds.size() * kPackIndexRecordSize);
        for (size_t i = 0; i < m_adds.size(); ++i)
            m_adds[i].Encode(&records[i * kPackIndexRecordSize]);
        int64_t slot = int64_t{header.indexOffset} + int64_t{count} * kPackIndexRecordSize;
        if (!WriteAt(m_file, slot, records.data(), uint32_t(records.size()))) {
            KeepWriteError();
            return false;
        }
    }
    if (!m_file.Flush()) return false;
    m_begin = m_end;  // from here on the appended bytes may be pointed at: never cut them back
    for (const auto& [position, data] : m_repoints) {
        uint8_t record[kPackIndexRecordSize] = {};
        WriteLE32(record + kRecordDataOffsetAt, data.offset);
        WriteLE32(record + kRecordDataSizeAt, data.size);
        int64_t fieldsAt = int64_t(PackRecordAt(header.indexOffset, uint32_t(position)) + kRecordDataFieldsAt);
        if (!WriteAt(m_file, fieldsAt, record + kRecordDataFieldsAt, kRecordDataFieldsSize)) return false;
    }
    if (m_adds.empty()) return true;
    PackHeader next = header;
    next.indexSize = uint32_t((count + m_adds.size()) * kPackIndexRecordSize);
    if (!WriteHeaderIndexFields(next)) return false;
    header = next;
    room -= uint32_t(m_adds.size());
    return true;
}

// A whole new index at the end: the committed records with this batch's repoints, its adds,
// then room. Only the header's last write makes it count.
bool PackBatch::CommitThroughIndex(PackHeader& header, uint32_t& room, uint32_t roomWanted) {
    uint32_t count = header.RecordCount();
    int64_t indexAt = m_end;
    uint64_t recordBytes = (uint64_t{count} + m_adds.size()) * kPackIndexRecordSize;
    uint64_t allBytes = recordBytes + uint64_t{roomWanted} * kPackIndexRecordSize;
    if (EndsPastLimit(indexAt, allBytes)) return TooLarge();
    // The header's claim is checked against the file before the new index is reserved.
    PackLayout committed = KnownLayout(header, m_end);
    if (!committed.indexInside) {
        SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    std::vector<uint8_t> records(allBytes, 0);
    bool read = ForEachIndexRecord(m_file, committed, [&](uint32_t i, const PackIndexRecord& record) {
        record.Encode(&records[size_t{i} * kPackIndexRecordSize]);
        return true;
    });
    if (!read) {
        SetLastSystemError(ERROR_INVALID_DATA);
        return false;
    }
    for (const auto& [position, data] : m_repoints) {
        uint8_t* record = &records[size_t(position) * kPackIndexRecordSize];
        WriteLE32(record + kRecordDataOffsetAt, data.offset);
        WriteLE32(record + kRecordDataSizeAt, data.size);
    }
    for (size_t i = 0; i < m_adds.size(); ++i)
        m_adds[i].Encode(&records[(count + i) * kPackIndexRecordSize]);
    if (!WriteAt(m_file, indexAt, records.data(), uint32_t(records.size())) || !m_file.Flush()) {
        KeepWriteError();
        return false;
    }
    m_begin = m_end = indexAt + int64_t(records.size());
    PackHeader next = header;
    next.indexOffset = uint32_t(indexAt);
    next.indexSize = uint32_t(recordBytes);
    if (!WriteHeaderIndexFields(next)) return false;
    header = next;
    room = roomWanted;
    return true;
}

// indexOffset and indexSize: 8 bytes inside the first sector.
bool PackBatch::WriteHeaderIndexFields(const PackHeader& header) {
    uint8_t bytes[kPackHeaderSize] = {};
    WriteLE32(bytes + kHeaderIndexOffsetAt, header.indexOffset);
    WriteLE32(bytes + kHeaderIndexSizeAt, header.indexSize);
    return WriteAt(m_file, kHeaderIndexFieldsAt, bytes + kHeaderIndexFieldsAt, kHeaderIndexFieldsSize);
}
