#include "pack/pack_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "pack/pack_index_reader.h"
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
// The names kept of one pack, each distinct stored name once: a pack of 20,000 entries keeps
// about 1 MiB. A hostile pack can point its records at overlapping names so that they grow in
// proportion to the records times 256: past this, the index loads as one too large for the
// memory at hand.
constexpr size_t kNameStoreLimit = size_t{32} << 20;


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
    std::string().swap(m_names);
    m_firstByName.Clear();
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
    m_names.clear();
    m_firstByName.Clear();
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
    PackLayout layout;
    int64_t length = file.LengthAtOpen();
    if (!ReadPackLayout(file, length, &layout) || !layout.indexInside) return;

    uint32_t count = layout.RecordCount();
    m_pEntries.resize(count);
    std::vector<NameRange> names;
    names.reserve(count);
    bool read = ForEachIndexRecord(file, layout, [&](uint32_t i, const PackIndexRecord& record) {
        PackEntry& entry = m_pEntries[i];
        entry.offset = static_cast<int32_t>(record.dataOffset);
        entry.size = record.dataSize;
        entry.nameAt = 0;
        entry.nameLength = 0;
        // A stored name that can never be looked up is neither read nor kept: a hostile pack
        // whose records all name the same megabyte would otherwise fill the memory.
        entry.nameReadable = record.nameLength <= kFindableNameLength &&
                             PackNameInside(record.nameOffset, record.nameLength, length);
        if (entry.nameReadable && record.nameLength != 0)
            names.push_back(NameRange{record.nameOffset, record.nameLength, i});
        return true;
    });
    if (!read) {
        m_pEntries.clear();
        return;
    }
    ReadNames(file, names);
    m_nEntryCount = static_cast<int32_t>(count);
    m_bIndexWhole = true;
}

void CPackFile::SetItemData(int32_t position, uint32_t offset, uint32_t size) {
    m_pEntries[size_t(position)].offset = static_cast<int32_t>(offset);
    m_pEntries[size_t(position)].size = size;
}

void CPackFile::AppendItem(const char* name, uint32_t offset, uint32_t size) {
    size_t length = std::strlen(name);
    m_pEntries.push_back(PackEntry{static_cast<int32_t>(offset), size, uint32_t(m_names.size()), uint16_t(length), true});
    m_names.append(name, length);
    if (!m_firstByName.Empty()) m_firstByName.Add(name, NameOfItem());
    m_nEntryCount = static_cast<int32_t>(m_pEntries.size());
}

void CPackFile::ReadNames(CFileHandle& file, std::vector<NameRange>& ranges) {
    bool sorted = std::is_sorted(ranges.begin(), ranges.end(),
                                 [](const NameRange& a, const NameRange& b) { return a.offset < b.offset; });
    if (!sorted) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const NameRange& a, const NameRange& b) { return a.offset < b.offset; });
    }

    std::vector<uint8_t> run;
    const NameRange* previous = nullptr;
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
            if (previous && previous->offset == range.offset && previous->length == range.length) {
                // Records that share their name's bytes share what is kept of it.
                const PackEntry& same = m_pEntries[previous->entry];
                entry.nameReadable = same.nameReadable;
                entry.nameAt = same.nameAt;
                entry.nameLength = same.nameLength;
                continue;
            }
            previous = &range;
            uint64_t at = range.offset - start;
            if (at + range.length > got) {
                entry.nameReadable = false;  // the file shrank under us
                continue;
            }
            const char* name = reinterpret_cast<const char*>(run.data() + at);
            const void* zero = std::memchr(name, 0, range.length);
            size_t length = zero ? size_t(static_cast<const char*>(zero) - name) : range.length;
            if (m_names.size() + length > kNameStoreLimit) throw std::bad_alloc();
            entry.nameAt = uint32_t(m_names.size());
            entry.nameLength = uint16_t(length);
            m_names.append(name, length);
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
    if (m_firstByName.Empty() && ++m_nLookups > 2 && !m_pEntries.empty()) {
        try {
            m_firstByName.Reserve(uint32_t(m_pEntries.size()));
            for (size_t i = 0; i < m_pEntries.size(); ++i) {
                if (m_pEntries[i].nameReadable) m_firstByName.Add(ItemName(int32_t(i)), NameOfItem());
                else m_firstByName.Skip();
            }
        } catch (const std::bad_alloc&) {
            m_firstByName.Clear();  // without room for the table, the walk below answers
        }
    }
    if (!m_firstByName.Empty()) return int32_t(m_firstByName.Find(name, NameOfItem()));
    for (size_t i = 0; i < m_pEntries.size(); ++i) {
        const PackEntry& entry = m_pEntries[i];
        if (entry.nameReadable && PackNamesEqual(m_names.data() + entry.nameAt, entry.nameLength, name, length))
            return static_cast<int32_t>(i);
    }
    return -1;
}

FoldedNameTable::NameOf CPackFile::NameOfItem() const {
    return [this](uint32_t position, std::string* name) {
        *name = ItemName(int32_t(position));
        return true;
    };
}

std::string CPackFile::ItemName(int32_t position) const {
    const PackEntry& entry = m_pEntries[size_t(position)];
    return std::string(m_names, entry.nameAt, entry.nameLength);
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
