#include "pack/pack_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"

namespace {

// The loader reads names in runs: ranges closer than this are read together, so names stored
// side by side cost one read, and so do names between contents of a few KiB. A read call costs
// about as much as copying several KiB natively, and far more under Wine; names farther apart
// cost one read each instead of reading the contents in between. A run is at most 256 KiB:
// one buffer of that size is filled again and again, where a larger one would cost a page
// fault for every 4 KiB it first touches, more than the extra read calls.
constexpr uint64_t kNameGapToBridge = 8192;
constexpr uint64_t kMaxNameRun = 256u << 10;

struct NameRange {
    uint32_t offset;
    uint32_t length;
    uint32_t entry;
};

// Reads the header; false when the file holds fewer than 24 bytes.
bool ReadHeader(CFileHandle& file, PackHeader* header) {
    uint8_t bytes[kPackHeaderSize];
    if (!file.Seek(0, FILE_BEGIN) || file.Read(bytes, kPackHeaderSize) != kPackHeaderSize)
        return false;
    *header = PackHeader::Decode(bytes);
    return true;
}

// Reads the index's whole records at indexOffset into a buffer with room for at least
// minRecords records. False, with nothing allocated, when they do not lie inside the file.
bool ReadIndexBytes(CFileHandle& file, const PackHeader& header, int64_t fileLength, uint64_t minRecords,
                    std::vector<uint8_t>* index) {
    if (!PackIndexInside(header, fileLength)) return false;
    uint32_t bytes = static_cast<uint32_t>(PackIndexBytes(header));
    index->assign(std::max<uint64_t>(bytes, minRecords * kPackIndexRecordSize), 0);
    return file.ReadAt(header.indexOffset, index->data(), bytes) == bytes;
}

bool OffsetRecordable(int64_t offset) { return offset >= 0 && offset < kPackOffsetLimit; }

}  // namespace

CPackFile::CPackFile(const char* path)
    : m_szPath{}, m_bIndexLoaded(false), m_nEntryCount(0), m_bKeepReaderOpen(false) {
    size_t length = std::strlen(path);
    if (length < sizeof m_szPath) std::memcpy(m_szPath, path, length + 1);
}

CPackFile::~CPackFile() { FreeIndex(); }

void CPackFile::KeepReaderOpen() { m_bKeepReaderOpen = true; }

void CPackFile::ReadThrough(CFileHandle* file) {
    m_pBorrowedReader = file;
    // Held for reading, the file shares no writing: its length stays what the open found.
    m_nReaderLength = file->LengthAtOpen();
}

void CPackFile::FreeIndex() {
    m_reader.reset();
    std::vector<PackEntry>().swap(m_pEntries);
    std::unordered_map<std::string, int32_t>().swap(m_firstByName);
    m_nEntryCount = 0;
    m_bIndexLoaded = false;
    m_bIndexWhole = false;
}

void CPackFile::LoadIndex() {
    try {
        LoadIndexFromFile();
    } catch (const std::bad_alloc&) {
        // An index too large for the memory at hand loads as no index.
        FreeIndex();
        SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

void CPackFile::LoadIndexFromFile() {
    m_pEntries.clear();
    m_firstByName.clear();
    m_nLookups = 0;
    m_nEntryCount = 0;
    m_bIndexWhole = false;

    CFileHandle own;
    CFileHandle* reader = m_pBorrowedReader;
    if (!reader) {
        if (!own.OpenRead(m_szPath)) return;
        reader = &own;
    }
    CFileHandle& file = *reader;
    PackHeader header;
    if (!ReadHeader(file, &header)) return;
    std::vector<uint8_t> index;
    int64_t length = file.LengthAtOpen();
    if (!ReadIndexBytes(file, header, length, 0, &index)) return;

    uint32_t count = header.RecordCount();
    m_pEntries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        PackIndexRecord record = PackIndexRecord::Decode(&index[size_t{i} * kPackIndexRecordSize]);
        m_pEntries[i].offset = static_cast<int32_t>(record.dataOffset);
        m_pEntries[i].size = record.dataSize;
    }
    ReadNames(file, length, index.data());
    m_nEntryCount = static_cast<int32_t>(count);
    m_bIndexWhole = true;
}

void CPackFile::SetItemData(int32_t position, uint32_t offset, uint32_t size) {
    m_pEntries[size_t(position)].offset = static_cast<int32_t>(offset);
    m_pEntries[size_t(position)].size = size;
}

void CPackFile::AppendItem(const char* name, uint32_t offset, uint32_t size) {
    m_pEntries.push_back(PackEntry{static_cast<int32_t>(offset), size, name, true});
    if (!m_firstByName.empty()) m_firstByName.emplace(FoldedPackName(name), int32_t(m_pEntries.size() - 1));
    m_nEntryCount = static_cast<int32_t>(m_pEntries.size());
}

void CPackFile::ReadNames(CFileHandle& file, int64_t fileLength, const uint8_t* index) {
    std::vector<NameRange> ranges;
    ranges.reserve(m_pEntries.size());
    bool sorted = true;
    for (uint32_t i = 0; i < m_pEntries.size(); ++i) {
        PackIndexRecord record = PackIndexRecord::Decode(index + size_t{i} * kPackIndexRecordSize);
        PackEntry& entry = m_pEntries[i];
        // A stored name that can never be looked up is neither read nor kept: a hostile pack
        // whose records all name the same megabyte would otherwise fill the memory.
        entry.nameReadable = record.nameLength <= kFindableNameLength &&
                             PackNameInside(record.nameOffset, record.nameLength, fileLength);
        if (!entry.nameReadable || record.nameLength == 0) continue;
        if (!ranges.empty() && record.nameOffset < ranges.back().offset) sorted = false;
        ranges.push_back(NameRange{record.nameOffset, record.nameLength, i});
    }
    if (!sorted) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const NameRange& a, const NameRange& b) { return a.offset < b.offset; });
    }

    std::vector<uint8_t> run;
    for (size_t first = 0; first < ranges.size();) {
        uint64_t start = ranges[first].offset;
        uint64_t end = start + ranges[first].length;
        size_t last = first + 1;
        for (; last < ranges.size(); ++last) {
            uint64_t nextEnd = uint64_t{ranges[last].offset} + ranges[last].length;
            if (ranges[last].offset > end + kNameGapToBridge) break;
            if (nextEnd > end && nextEnd - start > kMaxNameRun) break;
            end = std::max(end, nextEnd);
        }
        if (run.size() < end - start) run.resize(end - start);
        uint32_t got = file.ReadAt(static_cast<int64_t>(start), run.data(),
                                   static_cast<uint32_t>(end - start));
        for (size_t k = first; k < last; ++k) {
            const NameRange& range = ranges[k];
            PackEntry& entry = m_pEntries[range.entry];
            uint64_t at = range.offset - start;
            if (at + range.length > got) {
                entry.nameReadable = false;  // the file shrank under us
                continue;
            }
            const char* name = reinterpret_cast<const char*>(run.data() + at);
            const void* zero = std::memchr(name, 0, range.length);
            entry.name.assign(name, zero ? static_cast<const char*>(zero) - name : range.length);
        }
        first = last;
    }
}

int32_t CPackFile::Find(const char* name) {
    if (!m_bIndexLoaded) {
        LoadIndex();
        m_bIndexLoaded = true;  // also after a failed load: it is not tried again
    }
    uint32_t length = static_cast<uint32_t>(std::strlen(name));
    // The first lookups walk the items; from the third on, a hash of folded names answers, so
    // that a run with 2,000 entries into a pack of 20,000 does not walk them 2,000 times.
    if (m_firstByName.empty() && ++m_nLookups > 2 && !m_pEntries.empty()) {
        for (size_t i = 0; i < m_pEntries.size(); ++i) {
            if (m_pEntries[i].nameReadable) m_firstByName.emplace(FoldedPackName(m_pEntries[i].name), int32_t(i));
        }
    }
    if (!m_firstByName.empty()) {
        auto found = m_firstByName.find(FoldedPackName(name));
        return found == m_firstByName.end() ? -1 : found->second;
    }
    for (size_t i = 0; i < m_pEntries.size(); ++i) {
        const PackEntry& entry = m_pEntries[i];
        if (entry.nameReadable &&
            PackNamesEqual(entry.name.data(), static_cast<uint32_t>(entry.name.size()), name, length))
            return static_cast<int32_t>(i);
    }
    return -1;
}

CFileHandle* CPackFile::Reader(CFileHandle& own, int64_t* length) {
    if (m_pBorrowedReader) {
        *length = m_nReaderLength;
        return m_pBorrowedReader;
    }
    CFileHandle* file = &own;
    if (m_bKeepReaderOpen) {
        if (!m_reader) m_reader = std::make_unique<CFileHandle>();
        file = m_reader.get();
    }
    bool opened = !file->IsOpen();
    if (opened && !file->OpenRead(m_szPath)) return nullptr;
    // Opened here for reading, a file shares no writing: its length stays what the open found.
    bool kept = file == m_reader.get();
    if (opened && kept) m_nReaderLength = file->LengthAtOpen();
    *length = kept ? m_nReaderLength : opened ? file->LengthAtOpen() : file->GetLength();
    return file;
}

bool CPackFile::ReadEntry(const char* name, std::unique_ptr<uint8_t[]>* content, uint32_t* size) {
    int32_t position = Find(name);
    if (position < 0) return false;
    CFileHandle own;
    int64_t length = 0;
    CFileHandle* file = Reader(own, &length);
    if (!file) return false;
    if (!content) return true;
    return ReadItem(*file, position, content, size);
}

bool CPackFile::LocateEntry(const char* name, CFileHandle& own, ContentRef* content) {
    int32_t position = Find(name);
    if (position < 0) return false;
    int64_t length = 0;
    CFileHandle* file = Reader(own, &length);
    if (!file) return false;
    const PackEntry& entry = m_pEntries[size_t(position)];
    if (!PackContentInside(uint32_t(entry.offset), entry.size, length)) return false;
    *content = ContentRef{file, entry.offset, entry.size};
    return true;
}

bool CPackFile::ReadItem(CFileHandle& file, int32_t position, std::unique_ptr<uint8_t[]>* content,
                         uint32_t* size) const {
    const PackEntry& entry = m_pEntries[size_t(position)];
    if (!PackContentInside(uint32_t(entry.offset), entry.size, file.GetLength())) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t{entry.size} + 1]);
    if (!buffer) {
        SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (file.ReadAt(entry.offset, buffer.get(), entry.size) != entry.size) return false;
    buffer[entry.size] = 0;  // lets text content be used as a string
    *content = std::move(buffer);
    *size = entry.size;
    return true;
}

bool CPackFile::SetEntryData(const char* name, int64_t offset, uint64_t size) {
    if (!OffsetRecordable(offset)) return false;
    int32_t position = Find(name);
    if (position < 0) return false;

    CFileHandle file;
    if (!file.OpenWrite(m_szPath)) return false;
    PackHeader header;
    if (!ReadHeader(file, &header)) return false;
    m_nEntryCount = static_cast<int32_t>(header.RecordCount());
    // The record is chosen by its place in the loaded index; an index that has since become
    // shorter, or that no longer lies inside the file, has no such record.
    int64_t length = file.GetLength();
    uint64_t recordAt = uint64_t{header.indexOffset} + uint64_t(position) * kPackIndexRecordSize;
    if (uint32_t(position) >= header.RecordCount() || length < 0 ||
        recordAt + kPackIndexRecordSize > uint64_t(length))
        return false;

    // Only the record's dataOffset and dataSize change: 8 bytes written in place.
    uint8_t changed[8];
    WriteLE32(changed, static_cast<uint32_t>(offset));
    WriteLE32(changed + 4, static_cast<uint32_t>(size));
    if (!file.Seek(int64_t(recordAt) + 8, FILE_BEGIN) || file.Write(changed, 8) != 8) return false;

    SetItemData(position, static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    return true;
}

bool CPackFile::AddEntry(int64_t nameOffset, uint64_t nameLength, int64_t dataOffset,
                         uint64_t dataSize) {
    if (!OffsetRecordable(nameOffset) || !OffsetRecordable(dataOffset)) return false;

    bool written = false;
    CFileHandle file;
    PackHeader header;
    std::vector<uint8_t> index;
    if (file.OpenWrite(m_szPath) && ReadHeader(file, &header)) {
        uint32_t count = header.RecordCount();
        m_nEntryCount = static_cast<int32_t>(count);
        uint64_t newIndexSize = (uint64_t{count} + 1) * kPackIndexRecordSize;
        if (ReadIndexBytes(file, header, file.LengthAtOpen(), uint64_t{count} + 1, &index)) {
            PackIndexRecord added{static_cast<uint32_t>(nameOffset), static_cast<uint32_t>(nameLength),
                                  static_cast<uint32_t>(dataOffset), static_cast<uint32_t>(dataSize), 0};
            added.Encode(&index[size_t{count} * kPackIndexRecordSize]);
            ++m_nEntryCount;

            int64_t indexAt = file.Seek(0, FILE_END) ? file.GetPosition() : -1;
            // The header can only point at an index that lies within 4 GiB.
            if (indexAt >= 0 && uint64_t(indexAt) + newIndexSize <= UINT32_MAX &&
                file.Write(index.data(), static_cast<uint32_t>(newIndexSize)) == newIndexSize) {
                // Only this last write makes the new index count: until then the pack reads
                // as before, only longer.
                header.indexOffset = static_cast<uint32_t>(indexAt);
                header.indexSize = static_cast<uint32_t>(newIndexSize);
                uint8_t bytes[kPackHeaderSize];
                header.Encode(bytes);
                written = file.Seek(0, FILE_BEGIN) &&
                          file.Write(bytes, kPackHeaderSize) == kPackHeaderSize;
            }
        }
    }
    file.Close();
    m_bIndexLoaded = false;
    return written;
}
