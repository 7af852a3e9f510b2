#include "engine/write_plan.h"

#include <cstring>
#include <map>
#include <memory>

#include "engine/content_pack.h"
#include "engine/pack_keys.h"
#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/os_services.h"

namespace {

// What a destination will hold once the entries decided so far are applied: the source of the
// last entry that writes it.
struct Planned {
    ContentRef content;
    std::shared_ptr<CFileHandle> own;  // keeps the source open when the opener used own
    bool rebuilt = false;  // content known only once it is written (a delta's): never taken as equal
    std::shared_ptr<ContentPack> asPack;  // the content read as a pack, once asked
    const GuardLine* made = nullptr;  // a delta's record: the size and digest of what it makes
};

// What an earlier entry leaves in a destination, as a size and a digest, where it can be told.
struct KnownContent {
    bool known = false;
    bool missing = false;  // a pack entry that the pack an earlier entry writes lacks
    uint64_t size = 0;
    uint8_t sha256[kDigestBytes] = {};
};

}  // namespace

struct WritePlan::Planner {
public:
    Planner(PackUpdates& packs, const SourceOpener& openSource, const DeltaRecordLookup& deltaRecord)
        : m_packs(packs), m_openSource(openSource), m_deltaRecord(deltaRecord) {}

    PlannedWrite Decide(const WalkStep& step, const std::function<void(double part)>& compared) {
        m_compared = compared;
        char letter = step.Letter();
        if (IsDeltaLetter(letter)) return DeltaWrites(step) ? PlannedWrite::Delta : PlannedWrite::Identical;
        if (letter != 'C' && letter != 'R' && letter != 'I') return PlannedWrite::Nothing;
        bool intoPack = letter == 'I';
        // Whatever cannot be compared is written; the check before the first write asks about it.
        PlannedWrite unknown = intoPack ? PlannedWrite::Repoint : PlannedWrite::Replace;
        auto own = std::make_shared<CFileHandle>();
        ContentRef source;
        const std::string& full = step.fullPath;
        const std::string& entry = step.entry->entry;
        if (!step.pathFits) return unknown;
        if (!m_openSource(step, *own, &source)) {
            PlanUnknown(full, intoPack ? &entry : nullptr);
            return unknown;
        }
        bool there = true;  // the destination file, or the pack's entry, is there before the write
        bool equal = intoPack ? PackEntryEqual(full, entry, source, &there) : LooseEqual(full, source, &there);
        if (equal) return PlannedWrite::Identical;
        if (intoPack) {
            m_planned[Key(full, &entry)] = Planned{source, own, false, nullptr};
            return there ? PlannedWrite::Repoint : PlannedWrite::Add;
        }
        PlanWhole(Key(full, nullptr), Planned{source, own, false, nullptr});
        return there ? PlannedWrite::Replace : PlannedWrite::Create;
    }

private:
    // A delta writes unless its destination holds what it makes.
    bool DeltaWrites(const WalkStep& step) {
        if (!step.pathFits) return true;
        const GuardLine* record = m_deltaRecord ? m_deltaRecord(step) : nullptr;
        const std::string& full = step.fullPath;
        bool intoPack = step.Letter() == kPackDeltaLetter;
        const std::string& entry = step.entry->entry;
        std::string key = Key(full, intoPack ? &entry : nullptr);
        if (!record) return PlanUnknown(full, intoPack ? &entry : nullptr);
        // A destination that an earlier entry changes holds what that entry leaves: the delta's
        // base, what it makes (nothing to write), or other content, over which it cannot rebuild
        // what it makes. Where that cannot be told, it is written: the rebuild checks it.
        const std::string fileKey = Key(full, nullptr);
        if (m_planned.count(key) || (intoPack ? m_planned.count(fileKey) > 0 : EntriesPlannedInto(fileKey))) {
            KnownContent before = PlannedContent(key, fileKey, intoPack ? &entry : nullptr);
            if (before.known && !before.missing && Same(before, record->newSize, record->newSha256)) return false;
            if (before.known &&
                (before.missing || record->absentBefore || !Same(before, record->oldSize, record->oldSha256)) &&
                m_wrongBase < 0)
                m_wrongBase = step.index;
            return PlanMade(full, intoPack ? &entry : nullptr, record);
        }
        CFileHandle destination;
        ContentRef current;
        bool readable = false;
        if (intoPack) {
            const LoadedPack& loaded = Load(full);
            int32_t position = loaded.index ? loaded.index->FindPosition(entry.c_str()) : -1;
            CFileHandle* pack = position >= 0 ? PackReader(full) : nullptr;
            if (pack) {
                const PackEntry& item = loaded.index->Item(position);
                current = ContentRef{pack, item.offset, item.size};
                readable = item.offset >= 0 && int64_t{item.offset} + item.size <= loaded.length;
            }
        } else if (destination.OpenReadSharingWrites(full.c_str())) {
            int64_t length = destination.LengthAtOpen();
            current = ContentRef{&destination, 0, uint32_t(length)};
            readable = length >= 0 && length <= int64_t{UINT32_MAX};
        }
        uint8_t digest[kDigestBytes];
        bool holdsNew = readable && current.size == record->newSize && DigestOfContent(current, digest) &&
                        std::memcmp(digest, record->newSha256, kDigestBytes) == 0;
        return holdsNew ? false : PlanMade(full, intoPack ? &entry : nullptr, record);
    }

    static bool Same(const KnownContent& content, uint64_t size, const uint8_t* sha256) {
        return content.size == size && std::memcmp(content.sha256, sha256, kDigestBytes) == 0;
    }

    // What the entries planned so far leave in a destination (key; fileKey and entry for a pack
    // entry): the source of the last one that writes it, what a delta makes, or the entry inside
    // a pack that an earlier entry writes whole.
    KnownContent PlannedContent(const std::string& key, const std::string& fileKey, const std::string* entry) {
        KnownContent content;
        auto planned = m_planned.find(key);
        ContentRef bytes;
        if (planned != m_planned.end()) {
            const Planned& plan = planned->second;
            if (plan.made) {
                content.known = true;
                content.size = plan.made->newSize;
                std::memcpy(content.sha256, plan.made->newSha256, kDigestBytes);
                return content;
            }
            if (plan.rebuilt || !plan.content.file) return content;
            bytes = plan.content;
        } else if (entry) {
            auto whole = m_planned.find(fileKey);
            ContentPack* pack = whole != m_planned.end() ? PlannedPack(whole->second) : nullptr;
            if (!pack) return content;
            // An entry that the pack lacks, or whose content lies outside it, is no base.
            int32_t position = pack->Find(entry->c_str());
            if (position < 0 || !pack->Item(position, &bytes)) {
                content.known = content.missing = true;
                return content;
            }
        } else {
            return content;
        }
        content.size = bytes.size;
        content.known = DigestOfContent(bytes, content.sha256);
        return content;
    }

    // A delta's write: what it makes is known by its record.
    bool PlanMade(const std::string& full, const std::string* entry, const GuardLine* record) {
        PlanUnknown(full, entry);
        m_planned[Key(full, entry)].made = record;
        return true;
    }

    // A write whose content is not known before it is made (a delta's, or a source that does
    // not open now): nothing after it is taken as equal to it. Always true: the entry writes.
    bool PlanUnknown(const std::string& full, const std::string* entry) {
        Planned unknown{ContentRef(), nullptr, true, nullptr};
        if (entry) {
            m_planned[Key(full, entry)] = unknown;
        } else {
            PlanWhole(Key(full, nullptr), unknown);
        }
        return true;
    }

    // A file written whole: the entries put into it before no longer count.
    void PlanWhole(const std::string& fileKey, Planned planned) {
        m_planned.erase(m_planned.lower_bound(fileKey + '>'), m_planned.lower_bound(fileKey + char('>' + 1)));
        m_planned[fileKey] = std::move(planned);
    }

    // Whether an earlier entry puts anything into the pack of this file's key.
    bool EntriesPlannedInto(const std::string& fileKey) const {
        const std::string prefix = fileKey + '>';
        auto at = m_planned.lower_bound(prefix);
        return at != m_planned.end() && at->first.compare(0, prefix.size(), prefix) == 0;
    }

    // A loose file by its identity; a pack entry by its pack's identity and its folded name.
    std::string Key(const std::string& full, const std::string* entry) {
        std::string key = m_keys.Of(full);
        return entry ? key + '>' + FoldedPackName(*entry) : key;
    }

    // *there: the file is there before the write (also when an earlier entry writes it).
    bool LooseEqual(const std::string& full, const ContentRef& source, bool* there) {
        // After entries put into it, the file is written whole again whatever it holds now.
        if (EntriesPlannedInto(Key(full, nullptr))) return false;
        auto planned = m_planned.find(Key(full, nullptr));
        if (planned != m_planned.end()) return !planned->second.rebuilt && SameContent(planned->second.content, source, m_compared);
        CFileHandle destination;
        if (!destination.OpenReadSharingWrites(full.c_str())) {
            *there = FileExists(full.c_str());
            return false;
        }
        int64_t length = destination.LengthAtOpen();
        // A destination too large to compare is never taken as equal.
        if (length < 0 || length > int64_t{UINT32_MAX}) return false;
        return SameContent(ContentRef{&destination, 0, uint32_t(length)}, source, m_compared);
    }

    // *there: the pack holds the entry before the write (also when an earlier entry puts it).
    bool PackEntryEqual(const std::string& full, const std::string& entry, const ContentRef& source, bool* there) {
        auto planned = m_planned.find(Key(full, &entry));
        if (planned != m_planned.end()) return !planned->second.rebuilt && SameContent(planned->second.content, source, m_compared);
        auto whole = m_planned.find(Key(full, nullptr));
        if (whole != m_planned.end()) return EqualInPlannedPack(whole->second, entry, source, there);
        const LoadedPack& loaded = Load(full);
        if (!loaded.index) return false;
        CPackFile* index = loaded.index;
        int64_t length = loaded.length;
        int32_t position = index->FindPosition(entry.c_str());
        *there = position >= 0;
        if (position < 0) return UpdateAddsNothing(true, source.size);
        const PackEntry& item = index->Item(position);
        if (item.offset < 0 || int64_t{item.offset} + item.size > length) return false;
        CFileHandle* pack = PackReader(full);
        return pack && SameContent(ContentRef{pack, item.offset, item.size}, source, m_compared);
    }

    // An entry into a pack that an earlier entry writes whole is judged against that content,
    // read as a pack. A delta's content and a pack that does not read whole count as written:
    // the apply pass meets them as they are.
    bool EqualInPlannedPack(Planned& planned, const std::string& entry, const ContentRef& source, bool* there) {
        ContentRef current;
        bool readable = EntryInPlannedPack(planned, entry, &current);
        if (readable && !current.file) {
            *there = false;
            return UpdateAddsNothing(true, source.size);
        }
        return readable && SameContent(current, source, m_compared);
    }

    // The entry inside a pack that an earlier entry writes whole (its file null where the pack
    // lacks it); false where that pack cannot be read so (a delta's content, a damaged pack).
    bool EntryInPlannedPack(Planned& planned, const std::string& entry, ContentRef* current) {
        ContentPack* pack = PlannedPack(planned);
        if (!pack) return false;
        int32_t position = pack->Find(entry.c_str());
        *current = ContentRef();
        return position < 0 || pack->Item(position, current);
    }

    // A whole write's content read as a pack, once; null for a delta's content and for one that
    // is no whole pack.
    ContentPack* PlannedPack(Planned& planned) {
        if (planned.rebuilt || !planned.content.file) return nullptr;
        if (!planned.asPack) planned.asPack = std::make_shared<ContentPack>(planned.content);
        return planned.asPack->IsWhole() ? planned.asPack.get() : nullptr;
    }

    // Each pack's index is loaded once for all of its entries: nothing writes while the
    // decisions are made, and the apply pass looks at the pack again before its first write.
    struct LoadedPack {
        CPackFile* index = nullptr;  // null where the pack cannot be read whole
        int64_t length = 0;
    };
    const LoadedPack& Load(const std::string& full) {
        const std::string& key = m_keys.Of(full);
        auto found = m_loaded.find(key);
        if (found != m_loaded.end()) return found->second;
        LoadedPack loaded;
        uint8_t header[kPackHeaderSize] = {};
        if (!m_packs.Load(full.c_str(), &loaded.index, &loaded.length, header)) loaded.index = nullptr;
        return m_loaded.emplace(key, loaded).first->second;
    }

    // One open of each pack for the equality of all its entries.
    CFileHandle* PackReader(const std::string& full) {
        std::unique_ptr<CFileHandle>& reader = m_packReaders[m_keys.Of(full)];
        if (!reader) {
            reader.reset(new CFileHandle);
            if (!reader->OpenReadSharingWrites(full.c_str())) reader->Close();
        }
        return reader->IsOpen() ? reader.get() : nullptr;
    }

public:
    int m_wrongBase = -1;

private:
    PackUpdates& m_packs;
    SourceOpener m_openSource;
    DeltaRecordLookup m_deltaRecord;
    std::function<void(double part)> m_compared;
    PackKeys m_keys;
    std::map<std::string, Planned> m_planned;
    std::map<std::string, LoadedPack> m_loaded;
    std::map<std::string, std::unique_ptr<CFileHandle>> m_packReaders;
};

WritePlan::WritePlan(PackUpdates& packs, const SourceOpener& openSource, const DeltaRecordLookup& deltaRecord)
    : m_planner(new Planner(packs, openSource, deltaRecord)) {}

WritePlan::~WritePlan() = default;

PlannedWrite WritePlan::Decide(const WalkStep& step, const std::function<void(double part)>& compared) {
    return m_planner->Decide(step, compared);
}

int WritePlan::WrongBase() const { return m_planner->m_wrongBase; }

std::vector<bool> DecideWrites(PackUpdates& packs, const std::vector<WalkStep>& steps, const SourceOpener& openSource,
                               const DeltaRecordLookup& deltaRecord, int* wrongBase) {
    std::vector<bool> writes(steps.size(), false);
    WritePlan plan(packs, openSource, deltaRecord);
    for (const WalkStep& step : steps) writes[size_t(step.index)] = plan.Writes(step);
    if (wrongBase) *wrongBase = plan.WrongBase();
    return writes;
}
