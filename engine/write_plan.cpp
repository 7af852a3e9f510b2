#include "engine/write_plan.h"

#include <cstring>
#include <map>
#include <memory>

#include "engine/destination_preflight.h"
#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"

namespace {

// What a destination will hold once the entries decided so far are applied: the source of the
// last entry that writes it.
struct Planned {
    ContentRef content;
    std::shared_ptr<CFileHandle> own;  // keeps the source open when the opener used own
    bool rebuilt = false;  // content known only once it is written (a delta's): never taken as equal
    std::shared_ptr<CPackFile> asPack;  // a whole file's content read as a pack, once asked
};

}  // namespace

struct WritePlan::Planner {
public:
    Planner(PackUpdates& packs, const SourceOpener& openSource, const DeltaRecordLookup& deltaRecord)
        : m_packs(packs), m_openSource(openSource), m_deltaRecord(deltaRecord) {}

    bool Writes(const WalkStep& step, const std::function<void(double part)>& compared) {
        m_compared = compared;
        char letter = step.Letter();
        if (IsDeltaLetter(letter)) return DeltaWrites(step);
        if (letter != 'C' && letter != 'R' && letter != 'I') return false;
        auto own = std::make_shared<CFileHandle>();
        ContentRef source;
        const std::string& full = step.fullPath;
        const std::string& entry = step.entry->entry;
        if (!step.pathFits) return true;
        if (!m_openSource(step, *own, &source)) return PlanUnknown(full, letter == 'I' ? &entry : nullptr);
        bool equal = letter == 'I' ? PackEntryEqual(full, entry, source) : LooseEqual(full, source);
        if (!equal && letter == 'I') m_planned[Key(full, &entry)] = Planned{source, own, false, nullptr};
        if (!equal && letter != 'I') PlanWhole(Key(full, nullptr), Planned{source, own, false, nullptr});
        return !equal;
    }

private:
    // A delta writes unless its destination holds what it makes. A destination that an earlier
    // entry writes is written again: its delta's base is checked as it is rebuilt.
    bool DeltaWrites(const WalkStep& step) {
        if (!step.pathFits) return true;
        const GuardLine* record = m_deltaRecord ? m_deltaRecord(step) : nullptr;
        const std::string& full = step.fullPath;
        bool intoPack = step.Letter() == kPackDeltaLetter;
        const std::string& entry = step.entry->entry;
        std::string key = Key(full, intoPack ? &entry : nullptr);
        // A destination that an earlier entry changes is written: the base is checked as the
        // delta is rebuilt.
        const std::string fileKey = Key(full, nullptr);
        if (!record || m_planned.count(key) || (intoPack ? m_planned.count(fileKey) > 0 : EntriesPlannedInto(fileKey)))
            return PlanUnknown(full, intoPack ? &entry : nullptr);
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
        return holdsNew ? false : PlanUnknown(full, intoPack ? &entry : nullptr);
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

    bool LooseEqual(const std::string& full, const ContentRef& source) {
        // After entries put into it, the file is written whole again whatever it holds now.
        if (EntriesPlannedInto(Key(full, nullptr))) return false;
        auto planned = m_planned.find(Key(full, nullptr));
        if (planned != m_planned.end()) return !planned->second.rebuilt && SameContent(planned->second.content, source, m_compared);
        CFileHandle destination;
        if (!destination.OpenReadSharingWrites(full.c_str())) return false;
        int64_t length = destination.LengthAtOpen();
        // A destination too large to compare is never taken as equal.
        if (length < 0 || length > int64_t{UINT32_MAX}) return false;
        return SameContent(ContentRef{&destination, 0, uint32_t(length)}, source, m_compared);
    }

    bool PackEntryEqual(const std::string& full, const std::string& entry, const ContentRef& source) {
        auto planned = m_planned.find(Key(full, &entry));
        if (planned != m_planned.end()) return !planned->second.rebuilt && SameContent(planned->second.content, source, m_compared);
        auto whole = m_planned.find(Key(full, nullptr));
        if (whole != m_planned.end()) return EqualInPlannedPack(whole->second, entry, source);
        const LoadedPack& loaded = Load(full);
        if (!loaded.index) return false;
        CPackFile* index = loaded.index;
        int64_t length = loaded.length;
        int32_t position = index->FindPosition(entry.c_str());
        // A missing entry and new content of 0 bytes count as equal, as the apply pass has it.
        if (position < 0) return source.size == 0;
        const PackEntry& item = index->Item(position);
        if (item.offset < 0 || int64_t{item.offset} + item.size > length) return false;
        CFileHandle* pack = PackReader(full);
        return pack && SameContent(ContentRef{pack, item.offset, item.size}, source, m_compared);
    }

    // An entry into a pack that an earlier entry writes whole is judged against that content,
    // read as a pack. Only a whole file of the set is read so; a delta's content, one inside a
    // source pack and a pack that does not read whole count as written: the apply pass meets
    // them as they are.
    bool EqualInPlannedPack(Planned& planned, const std::string& entry, const ContentRef& source) {
        CFileHandle* file = planned.content.file;
        if (planned.rebuilt || !file || planned.content.offset != 0 || file->LengthAtOpen() != planned.content.size)
            return false;
        if (!planned.asPack) {
            planned.asPack = std::make_shared<CPackFile>("");
            planned.asPack->ReadThrough(file);
        }
        CPackFile& pack = *planned.asPack;
        int32_t position = pack.FindPosition(entry.c_str());  // loads the index once
        if (!pack.IsIndexWhole()) return false;
        if (position < 0) return source.size == 0;
        const PackEntry& item = pack.Item(position);
        if (item.offset < 0 || int64_t{item.offset} + item.size > int64_t{planned.content.size}) return false;
        return SameContent(ContentRef{file, item.offset, item.size}, source, m_compared);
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

bool WritePlan::Writes(const WalkStep& step, const std::function<void(double part)>& compared) {
    return m_planner->Writes(step, compared);
}

std::vector<bool> DecideWrites(PackUpdates& packs, const std::vector<WalkStep>& steps, const SourceOpener& openSource,
                               const DeltaRecordLookup& deltaRecord) {
    std::vector<bool> writes(steps.size(), false);
    WritePlan plan(packs, openSource, deltaRecord);
    for (const WalkStep& step : steps) writes[size_t(step.index)] = plan.Writes(step);
    return writes;
}
