#include "pack/pack_entry_update.h"

#include <algorithm>
#include <cstring>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_batch.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "pack/pack_index_reader.h"
#include "platform/file_identity.h"
#include "platform/last_error.h"

namespace {

// The pack's first 24 bytes and its length, as a reader sees them now.
struct Snapshot {
    uint8_t header[kPackHeaderSize] = {};
    int64_t length = -1;

    bool Take(CFileHandle& file) {
        length = file.GetLength();
        // A file shorter than a header is seen with zeros for the bytes it lacks.
        return length >= 0 && (ReadPackHeaderBytes(file, header), true);
    }
    bool operator==(const Snapshot& other) const {
        return length == other.length && std::memcmp(header, other.header, sizeof header) == 0;
    }
};

}  // namespace

// The run's view of one destination pack: its index, kept current by the run's own writes,
// the pack as this run last left it, and the batch being written into it.
struct PackUpdates::Pack {
    std::string path;
    std::string key;  // the file's identity
    std::unique_ptr<CPackFile> index;
    Snapshot left;
    PackHeader header;
    uint32_t room = 0;  // zeroed records right after the index that this run wrote
    PackBatch batch;
};

PackUpdates::PackUpdates() = default;
PackUpdates::~PackUpdates() { Clear(); }

void PackUpdates::Clear() {
    if (m_batchPack) m_batchPack->batch.Abandon();
    m_batchPack = nullptr;
    m_packs.clear();
}

uint32_t PackUpdates::PendingEntries() const { return m_batchPack ? m_batchPack->batch.Entries() : 0; }
uint64_t PackUpdates::PendingBytes() const { return m_batchPack ? m_batchPack->batch.Bytes() : 0; }

namespace {

// Two spellings of one pack (data\game.pak, data/game.pak, DATA\Game.pak) are one file: a
// change made through one is seen through the other.
std::string PackKey(const char* packPath) {
    std::string key;
    // Without an identity (the pack cannot be looked at) each spelling stands for itself.
    if (!FileIdentityOf(packPath, &key)) key = std::string("path:") + packPath;
    return key;
}

}  // namespace

void PackUpdates::ForgetWrittenWhole(const char* path, int64_t length) {
    // Another length is seen by the next look anyway; the file's identity is asked only when a
    // known pack has this one.
    std::string key;
    m_packs.erase(std::remove_if(m_packs.begin(), m_packs.end(),
                                 [&](const std::unique_ptr<Pack>& pack) {
                                     if (pack.get() == m_batchPack || pack->left.length != length) return false;
                                     if (key.empty()) key = PackKey(path);
                                     return pack->key == key;
                                 }),
                  m_packs.end());
}

bool PackUpdates::BatchGoesTo(const char* packPath) const {
    if (!m_batchPack || !m_batchPack->batch.IsOpen()) return false;
    // The batch holds the pack open sharing nothing, so it can be neither deleted nor replaced:
    // the spelling that opened it still names it, without a look at the file for each entry.
    return m_batchPack->path == packPath || m_batchPack->key == PackKey(packPath);
}

std::string PackUpdates::BatchPath() const { return m_batchPack ? m_batchPack->path : std::string(); }

PackUpdates::Pack* PackUpdates::Current(const char* packPath, CFileHandle& probe) {
    Snapshot now;
    if (!now.Take(probe)) return nullptr;
    std::string key = PackKey(packPath);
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

bool PackUpdates::CurrentEntry(const char* packPath, const char* entryName, CFileHandle& probe, ContentRef* content) {
    Pack* pack = m_batchPack && BatchGoesTo(packPath) ? m_batchPack : nullptr;
    if (!pack) {
        if (!probe.OpenRead(packPath)) return false;
        pack = Current(packPath, probe);
        if (!pack) return false;
    }
    bool batchOpen = pack->batch.IsOpen();
    CFileHandle& reader = batchOpen ? pack->batch.File() : probe;
    int64_t length = batchOpen ? pack->batch.End() : pack->left.length;
    int32_t position = pack->index->FindPosition(entryName);
    if (position < 0) {
        SetLastSystemError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const PackEntry& item = pack->index->Item(position);
    if (item.offset < 0 || int64_t{item.offset} + item.size > length) {
        SetLastSystemError(ERROR_BAD_FORMAT);
        return false;
    }
    *content = ContentRef{&reader, item.offset, item.size};
    return true;
}

bool PackUpdates::LastWritten(ContentRef* written) const {
    if (m_lastWrittenAt < 0 || !m_batchPack || !m_batchPack->batch.IsOpen()) return false;
    *written = ContentRef{&m_batchPack->batch.File(), m_lastWrittenAt, m_lastWrittenSize};
    return true;
}

bool PackUpdates::Append(const char* packPath, const ContentRef& incoming, const char* entryName,
                         uint32_t laterEntries) {
    m_lastWrittenAt = -1;
    if (m_batchPack && !BatchGoesTo(packPath) && !Commit()) return false;
    CFileHandle probe;
    Pack* pack = m_batchPack;
    if (!pack) {
        // A pack that is not there is never created by the open for writing below.
        if (!probe.OpenRead(packPath)) return false;
        pack = Current(packPath, probe);
        if (!pack) return false;
    }
    bool compacted = false;
    bool appended = AppendTo(*pack, incoming, entryName, probe, laterEntries, &compacted);
    if (compacted) {
        // The records kept their places, their bytes did not: the pack is read afresh.
        auto known = std::find_if(m_packs.begin(), m_packs.end(), [&](const auto& p) { return p.get() == pack; });
        if (known != m_packs.end()) m_packs.erase(known);
        return Append(packPath, incoming, entryName, laterEntries);
    }
    if (m_batchPack && m_batchPack->batch.Entries() == 0) {
        m_batchPack->batch.Abandon();
        m_batchPack = nullptr;
    }
    return appended;
}

bool PackUpdates::AppendTo(Pack& pack, const ContentRef& incoming, const char* entryName, CFileHandle& probe,
                           uint32_t laterEntries, bool* compacted) {
    PackBatch& batch = pack.batch;
    // While the batch holds the pack open for writing, it is read through the batch's handle.
    CFileHandle& reader = batch.IsOpen() ? batch.File() : probe;
    int64_t length = batch.IsOpen() ? batch.End() : pack.left.length;
    CPackFile& index = *pack.index;
    int32_t position = index.FindPosition(entryName);
    ContentRef current{&reader, 0, 0};
    // A record whose content lies outside the file still exists: it is repointed, never
    // duplicated.
    bool currentReadable = position < 0;
    if (position >= 0) {
        const PackEntry& item = index.Item(position);
        current = ContentRef{&reader, item.offset, item.size};
        currentReadable = item.offset >= 0 && int64_t{item.offset} + item.size <= length;
    }
    if (position < 0 ? UpdateAddsNothing(true, incoming.size) : currentReadable && SameContent(current, incoming))
        return true;
    probe.Close();

    if (!batch.IsOpen()) {
        if (!CompactIfDue(pack.path, compacted)) return false;
        if (*compacted) return true;
        if (!batch.Begin(pack.path.c_str(), pack.left.length)) return false;
        m_batchPack = &pack;
        Snapshot now;
        if (!now.Take(batch.File()) || !(now == pack.left)) {
            // Changed between the look and the write: the next attempt reads it afresh.
            Clear();
            SetLastSystemError(ERROR_SHARING_VIOLATION);
            return false;
        }
        // With the run's checks switched off (N) the destination may be any file: nothing is
        // written into one that does not carry the pack signature.
        if (!HasPackSignature(now.header)) {
            SetLastSystemError(ERROR_BAD_FORMAT);
            return false;
        }
    }
    int64_t dataAt = batch.End();
    if (position >= 0) {
        if (!batch.AppendRepoint(position, incoming)) return false;
        index.SetItemData(position, static_cast<uint32_t>(dataAt), incoming.size);
    } else {
        PackIndexRecord added;
        if (!batch.AppendAdd(entryName, incoming, &added)) return false;
        index.AppendItem(entryName, added.dataOffset, added.dataSize);
        dataAt = added.dataOffset;
    }
    m_lastWrittenAt = dataAt;
    m_lastWrittenSize = incoming.size;
    m_roomWanted = laterEntries;
    return true;
}

bool PackUpdates::CompactIfDue(const std::string& packPath, bool* compacted) {
    *compacted = false;
    std::string folded = PackKey(packPath.c_str());
    if (!m_bCompact || m_compactionConsidered.count(folded)) return true;
    PackSpace space;
    // A pack that cannot be measured is left to the writes, which report what is wrong.
    if (MeasurePackSpace(packPath.c_str(), &space)) {
        auto planned = m_plannedGrowth.find(packPath);
        uint64_t growth = planned == m_plannedGrowth.end() ? 0 : planned->second;
        if (DeadOutweighsLive(space) || WouldPassOffsetLimit(space, growth)) {
            if (!CompactPack(packPath, packPath, m_compactProgress, kRunCompactionSuffix)) return false;
            *compacted = true;
        }
    }
    m_compactionConsidered.insert(folded);
    return true;
}

bool PackUpdates::Commit() {
    if (!m_batchPack) return true;
    Pack& pack = *m_batchPack;
    m_batchPack = nullptr;
    uint32_t entries = pack.batch.Entries();
    if (!pack.batch.Commit(pack.header, pack.room, m_roomWanted)) {
        uint32_t error = GetLastSystemError();
        m_packs.clear();  // whatever the pack holds now, the next attempt reads it afresh
        SetLastSystemError(error);
        return false;
    }
    pack.left.length = pack.batch.End();
    pack.header.Encode(pack.left.header);
    pack.batch.Close();
    if (m_committedCount) *m_committedCount += entries;
    return true;
}
