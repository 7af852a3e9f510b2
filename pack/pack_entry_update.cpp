#include "pack/pack_entry_update.h"

#include <algorithm>
#include <cstring>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/file_identity.h"
#include "platform/last_error.h"

CPackFile* g_pSourcePack = nullptr;
uint32_t g_nUpdatedCount = 0;

namespace {

// Every append must end at or below the offset limit, so that the pack stays below 2 GiB.
bool EndsPastLimit(int64_t at, uint64_t bytes) {
    return at < 0 || uint64_t(at) + bytes > uint64_t(kPackOffsetLimit);
}


// The pack's first 24 bytes and its length, as a reader sees them now.
struct Snapshot {
    uint8_t header[kPackHeaderSize] = {};
    int64_t length = -1;

    bool Take(CFileHandle& file) {
        length = file.GetLength();
        std::memset(header, 0, sizeof header);
        return length >= 0 && file.Seek(0, FILE_BEGIN) && (file.Read(header, kPackHeaderSize), true);
    }
    bool operator==(const Snapshot& other) const {
        return length == other.length && std::memcmp(header, other.header, sizeof header) == 0;
    }
};

bool WriteAt(CFileHandle& file, int64_t at, const void* bytes, uint32_t size) {
    return file.Seek(at, FILE_BEGIN) && file.Write(bytes, size) == size;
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

// The run's view of one destination pack: its index, kept current by the run's own writes,
// and the pack as this run last left it.
struct PackUpdates::Pack {
    std::string path;
    std::string key;  // the file's identity
    std::unique_ptr<CPackFile> index;
    Snapshot left;
    PackHeader header;
    uint32_t room = 0;  // zeroed records right after the index that this run wrote
};

PackUpdates::PackUpdates() = default;
PackUpdates::~PackUpdates() = default;

void PackUpdates::Clear() { m_packs.clear(); }

PackUpdates::Pack* PackUpdates::Current(const char* packPath, CFileHandle& probe) {
    Snapshot now;
    if (!now.Take(probe)) return nullptr;
    // Two spellings of one pack (data\game.pak, data/game.pak, DATA\Game.pak) are one file: a
    // change made through one is seen through the other.
    std::string key;
    if (!FileIdentityOf(packPath, &key)) key = "path:" + FoldedPackName(packPath);
    for (size_t i = 0; i < m_packs.size(); ++i) {
        Pack& known = *m_packs[i];
        if (known.key != key) continue;
        if (known.left == now) return &known;
        m_packs.erase(m_packs.begin() + long(i));  // changed by someone else: read it afresh
        break;
    }
    auto pack = std::make_unique<Pack>();
    pack->path = packPath;
    pack->key = key;
    pack->index = std::make_unique<CPackFile>(packPath);
    pack->index->FindPosition("");  // loads the index
    pack->left = now;
    pack->header = PackHeader::Decode(now.header);
    m_packs.push_back(std::move(pack));
    return m_packs.back().get();
}

bool PackUpdates::Load(const char* packPath, CPackFile** index, int64_t* length, uint8_t* header) {
    CFileHandle probe;
    if (!probe.OpenRead(packPath)) return false;
    Pack* pack = Current(packPath, probe);
    if (!pack) return false;
    if (!pack->index->IsIndexWhole()) {
        // Not kept: an update must never work from a part of the index.
        uint32_t error = GetLastSystemError();
        for (size_t i = 0; i < m_packs.size(); ++i) {
            if (m_packs[i].get() == pack) m_packs.erase(m_packs.begin() + long(i));
        }
        SetLastSystemError(error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? error : ERROR_INVALID_DATA);
        return false;
    }
    *index = pack->index.get();
    *length = pack->left.length;
    std::memcpy(header, pack->left.header, kPackHeaderSize);
    return true;
}

bool PackUpdates::Update(const char* packPath, const char* sourceName, const char* entryName,
                         uint32_t laterEntries) {
    // A pack that is not there is never created by the open for writing below.
    CFileHandle probe;
    if (!probe.OpenRead(packPath)) return false;
    Pack* pack = Current(packPath, probe);
    if (!pack) return false;
    CPackFile& index = *pack->index;
    int32_t position = index.FindPosition(entryName);
    ContentRef current{&probe, 0, 0};
    // A record whose content lies outside the file still exists: it is repointed, never
    // duplicated.
    bool currentReadable = position < 0;
    if (position >= 0) {
        const PackEntry& item = index.Item(position);
        current = ContentRef{&probe, item.offset, item.size};
        currentReadable = item.offset >= 0 && int64_t{item.offset} + item.size <= pack->left.length;
    }
    CFileHandle sourceFile;
    ContentRef incoming;
    if (!OpenSourceContent(g_pSourcePack, sourceName, sourceFile, &incoming, nullptr)) return false;
    // A missing entry and new content of 0 bytes count as equal too.
    if (currentReadable && SameContent(current, incoming)) return true;
    probe.Close();

    CFileHandle file;
    if (!file.OpenWrite(packPath)) return false;
    Snapshot now;
    if (!now.Take(file) || !(now == pack->left)) {
        // Changed between the look and the write: the next attempt reads it afresh.
        m_packs.clear();
        SetLastSystemError(ERROR_SHARING_VIOLATION);
        return false;
    }
    // With the run's checks switched off (N) the destination may be any file: nothing is
    // written into one that does not carry the pack signature.
    if (!HasPackSignature(now.header)) {
        SetLastSystemError(ERROR_BAD_FORMAT);
        return false;
    }
    bool written = position >= 0 ? Repoint(*pack, file, position, incoming)
                                  : Add(*pack, file, entryName, incoming, laterEntries);
    if (!written) {
        m_packs.clear();  // whatever the pack holds now, the next attempt reads it afresh
        return false;
    }
    ++g_nUpdatedCount;
    return true;
}

bool PackUpdates::Repoint(Pack& pack, CFileHandle& file, int32_t position, const ContentRef& content) {
    int64_t dataAt = pack.left.length;
    if (EndsPastLimit(dataAt, content.size)) return TooLarge();
    if (!CopyContent(content, file, dataAt)) {
        KeepWriteError();
        file.SetLength(dataAt);
        return false;
    }
    // The content is on the disk before anything points at it.
    if (!file.Flush()) {
        file.SetLength(dataAt);
        return false;
    }
    // The commit: dataOffset and dataSize, 8 bytes in place, which a disk writes whole.
    int64_t fieldsAt = int64_t{pack.header.indexOffset} + int64_t{position} * kPackIndexRecordSize + 8;
    uint8_t fields[8];
    WriteLE32(fields, static_cast<uint32_t>(dataAt));
    WriteLE32(fields + 4, content.size);
    if (!WriteAt(file, fieldsAt, fields, 8)) return false;
    pack.index->SetItemData(position, static_cast<uint32_t>(dataAt), content.size);
    if (!pack.left.Take(file)) return false;
    return true;
}

bool PackUpdates::Add(Pack& pack, CFileHandle& file, const char* entryName, const ContentRef& content,
                      uint32_t laterEntries) {
    int64_t end = pack.left.length;
    uint32_t nameSize = static_cast<uint32_t>(std::strlen(entryName)) + 1;
    int64_t nameAt = end;
    int64_t dataAt = nameAt + nameSize;
    if (EndsPastLimit(dataAt, content.size)) return TooLarge();
    uint32_t count = pack.header.RecordCount();
    PackIndexRecord added{static_cast<uint32_t>(nameAt), nameSize, static_cast<uint32_t>(dataAt), content.size, 0};

    if (pack.room > 0) {
        // The record goes into the room right after the index; the header's new indexSize
        // commits it.
        if (!WriteAt(file, nameAt, entryName, nameSize) || !CopyContent(content, file, dataAt)) {
            KeepWriteError();
            file.SetLength(end);
            return false;
        }
        uint8_t record[kPackIndexRecordSize];
        added.Encode(record);
        int64_t slot = int64_t{pack.header.indexOffset} + int64_t{count} * kPackIndexRecordSize;
        if (!WriteAt(file, slot, record, kPackIndexRecordSize) || !file.Flush()) {
            KeepWriteError();
            file.SetLength(end);
            return false;
        }
        pack.header.indexSize = (count + 1) * kPackIndexRecordSize;
        uint8_t header[kPackHeaderSize];
        pack.header.Encode(header);
        if (!WriteAt(file, 0, header, kPackHeaderSize)) return false;
        --pack.room;
    } else {
        int64_t indexAt = dataAt + content.size;
        uint64_t indexBytes = (uint64_t{count} + 1 + laterEntries) * kPackIndexRecordSize;
        if (EndsPastLimit(indexAt, indexBytes)) return TooLarge();
        std::vector<uint8_t> records((size_t{count} + 1) * kPackIndexRecordSize);
        if (!file.Seek(pack.header.indexOffset, FILE_BEGIN) ||
            file.Read(records.data(), count * kPackIndexRecordSize) != count * kPackIndexRecordSize) {
            SetLastSystemError(ERROR_INVALID_DATA);
            return false;
        }
        added.Encode(&records[size_t{count} * kPackIndexRecordSize]);
        if (!WriteAt(file, nameAt, entryName, nameSize) || !CopyContent(content, file, dataAt)) {
            KeepWriteError();
            file.SetLength(end);
            return false;
        }
        pack.left.length = indexAt;
        if (!AppendIndex(pack, file, records, laterEntries, end)) return false;
    }
    pack.index->AppendItem(entryName, static_cast<uint32_t>(dataAt), content.size);
    return pack.left.Take(file);
}

// Appends records and room zeroed records after them at the end of the pack, flushes, and
// commits them with the header. Before that last write the pack reads as it did; a failure
// before it cuts the file back to undoTo.
bool PackUpdates::AppendIndex(Pack& pack, CFileHandle& file, std::vector<uint8_t>& records, uint32_t room,
                              int64_t undoTo) {
    int64_t indexAt = pack.left.length;
    uint64_t recordBytes = records.size();
    if (EndsPastLimit(indexAt, recordBytes + uint64_t{room} * kPackIndexRecordSize)) {
        file.SetLength(undoTo);
        return TooLarge();
    }
    records.resize(records.size() + size_t{room} * kPackIndexRecordSize, 0);
    if (!WriteAt(file, indexAt, records.data(), uint32_t(records.size())) || !file.Flush()) {
        KeepWriteError();
        file.SetLength(undoTo);
        return false;
    }
    pack.header.indexOffset = static_cast<uint32_t>(indexAt);
    pack.header.indexSize = static_cast<uint32_t>(recordBytes);
    uint8_t header[kPackHeaderSize];
    pack.header.Encode(header);
    if (!WriteAt(file, 0, header, kPackHeaderSize)) return false;
    pack.room = room;
    return true;
}

bool OpenSourceContent(CPackFile* sourcePack, const char* name, CFileHandle& own, ContentRef* content,
                       bool* fromPack) {
    bool inPack = sourcePack && sourcePack->LocateEntry(name, own, content);
    if (fromPack) *fromPack = inPack;
    return inPack || OpenContent(name, own, content);
}

bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName) {
    PackUpdates one;
    return one.Update(packPath, sourceName, entryName, 0);
}
