#include "engine/destination_preflight.h"

#include <algorithm>
#include <map>

#include "engine/content_pack.h"
#include "engine/error_prompt.h"
#include "engine/stop_text.h"
#include "engine/list_names.h"
#include "engine/loose_file.h"
#include "pack/pack_growth.h"
#include "engine/source_pack.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_batch.h"
#include "pack/pack_compact.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/destination_probe.h"
#include "platform/own_file.h"
#include "platform/file_identity.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {


uint64_t Positive(int64_t bytes) { return bytes > 0 ? uint64_t(bytes) : 0; }

// The space that the writes take on each volume that they reach, in its allocation units: a
// file of n bytes takes n rounded up to whole clusters.
class VolumeNeeds {
public:
    // A file at path (or, when it is new, in path's folder) that grows from one length to
    // another. Where the volume cannot be told, the install folder's stands in.
    void Add(const std::string& path, uint64_t fromBytes, uint64_t toBytes) {
        VolumeSpace space;
        if (!SpaceOf(path, &space)) return;
        Need& need = m_needs[space.key];
        need.space = space;
        uint64_t unit = space.clusterBytes;
        uint64_t to = (toBytes + unit - 1) / unit, from = (fromBytes + unit - 1) / unit;
        if (to > from) need.bytes += (to - from) * unit;
    }
    // The most bytes missing on any one volume, 0 when every one has room.
    uint64_t ShortBy() const {
        uint64_t most = 0;
        for (const auto& volume : m_needs) {
            const Need& need = volume.second;
            if (need.bytes > need.space.freeBytes) most = std::max(most, need.bytes - need.space.freeBytes);
        }
        return most;
    }
    explicit VolumeNeeds(const std::string& installFolder) : m_folder(installFolder) {}

private:
    // A file that is not itself a link lies on its folder's volume, which is looked up once
    // for all of the folder's files.
    bool SpaceOf(const std::string& path, VolumeSpace* space) {
        if (NamesLink(path.c_str()) && VolumeSpaceOf(path.c_str(), space)) return true;
        std::string folder = ParentOf(path);
        auto known = m_folderSpace.find(folder);
        if (known == m_folderSpace.end()) {
            VolumeSpace found;
            bool told = VolumeSpaceOf(folder.c_str(), &found) || VolumeSpaceOf(m_folder.c_str(), &found);
            known = m_folderSpace.emplace(folder, std::make_pair(told, found)).first;
        }
        *space = known->second.second;
        return known->second.first;
    }
    static std::string ParentOf(const std::string& path) {
        std::string::size_type slash = path.find_last_of("\\/");
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    }
    struct Need {
        VolumeSpace space;
        uint64_t bytes = 0;
    };
    std::string m_folder;
    std::map<std::string, Need> m_needs;
    std::map<std::string, std::pair<bool, VolumeSpace>> m_folderSpace;
};

// The writer of a pack's content, where it is no step: none (the pack as it is), or a delta's
// content, known only once it is rebuilt.
constexpr int kNoWriter = -1;
constexpr int kRebuiltWriter = -2;

// The I entries of each destination pack in list order, grouped as the apply pass counts the
// entries still ahead of an add.
std::vector<std::vector<int>> EntriesByPack(const std::vector<WalkStep>& steps) {
    std::vector<std::vector<int>> groups;
    std::map<std::string, size_t> groupOf;
    PackKeys keys;
    for (const WalkStep& step : steps) {
        if (KindOf(step.Letter()) != 'I' || !step.pathFits) continue;
        auto found = groupOf.emplace(keys.Of(step.fullPath), groups.size());
        if (found.second) groups.emplace_back();
        groups[found.first->second].push_back(step.index);
    }
    return groups;
}

// Whether an entry between list entries a and b (two I entries of one pack, so that every I
// entry between goes into another pack) ends the apply pass's batch.
bool BatchEndsBetween(const std::vector<WalkStep>& steps, int a, int b) {
    for (int j = a + 1; j < b; ++j) {
        char letter = steps[size_t(j)].Letter();
        if (BatchEndsBefore(0, 0, false, letter == 'E' || letter == 'N')) return true;
    }
    return false;
}

// Adds up the growth of every destination pack that the apply pass will write into. *tooLarge
// receives the first pack that would pass its limit. A pack that an earlier C or R writes whole
// grows from that entry's source, read as a pack: the entries after each such write are summed
// against the pack it leaves.
uint64_t SumPacks(PackUpdates& packs, const std::vector<WalkStep>& steps, const std::vector<int64_t>& sourceSizes,
                  const std::vector<bool>& writes, const SourceOpener& openSource, VolumeNeeds& needs,
                  std::string* tooLarge, std::vector<std::string>* compacted, std::map<std::string, PackGrowth>* grown) {
    // Per I entry, the C or R entry before it that last writes its pack whole (kNoWriter: none,
    // kRebuiltWriter: a D entry).
    std::vector<int> writerOf(steps.size(), kNoWriter);
    {
        PackKeys keys;
        std::map<std::string, int> lastWriter;
        for (const WalkStep& step : steps) {
            if (!step.pathFits || !writes[size_t(step.index)]) continue;
            char letter = step.Letter();
            if (letter == 'C' || letter == 'R' || letter == kLooseDeltaLetter)
                lastWriter[keys.Of(step.fullPath)] = letter == kLooseDeltaLetter ? kRebuiltWriter : step.index;
            auto writer = KindOf(letter) == 'I' ? lastWriter.find(keys.Of(step.fullPath)) : lastWriter.end();
            if (writer != lastWriter.end()) writerOf[size_t(step.index)] = writer->second;
        }
    }
    uint64_t total = 0;
    for (const std::vector<int>& all : EntriesByPack(steps)) {
        const std::string& full = steps[size_t(all[0])].fullPath;
        // The entries between two whole writes of the pack grow the pack that the first leaves.
        for (size_t from = 0; from < all.size();) {
            size_t to = from;
            while (to < all.size() && writerOf[size_t(all[to])] == writerOf[size_t(all[from])]) ++to;
            const std::vector<int> entries(all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(to));
            int writer = writerOf[size_t(all[from])];
            from = to;
            if (writer == kRebuiltWriter) continue;  // known only once rebuilt
            CFileHandle own;
            ContentRef content;
            std::unique_ptr<ContentPack> brought;
            CPackFile* index = nullptr;
            int64_t length = 0;
            uint32_t indexOffset = 0, records = 0;
            if (writer >= 0) {
                // A brought pack that is none was asked about already (PackRefusal).
                if (!openSource(steps[size_t(writer)], own, &content)) continue;
                brought.reset(new ContentPack(content));
                if (!brought->HasSignature() || !brought->IsWhole()) continue;
                length = brought->Length();
                indexOffset = brought->IndexOffset();
                records = brought->RecordCount();
            } else {
                uint8_t header[kPackHeaderSize] = {};
                // A pack that is missing or damaged with the checks off gets nothing written.
                if (!packs.Load(full.c_str(), &index, &length, header) || !HasPackSignature(header)) continue;
                indexOffset = PackHeader::Decode(header).indexOffset;
                records = uint32_t(index->GetEntryCount());
            }
            std::vector<PlannedPackEntry> planned;
            for (size_t k = 0; k < entries.size(); ++k) {
                int i = entries[k];
                PlannedPackEntry entry;
                entry.name = steps[size_t(i)].entry->entry;
                entry.size = uint32_t(Positive(sourceSizes[size_t(i)]));
                entry.position = brought ? brought->Find(entry.name.c_str()) : index->FindPosition(entry.name.c_str());
                if (entry.position >= 0)
                    entry.oldSize = brought ? brought->ItemSize(entry.position) : index->Item(entry.position).size;
                entry.unchanged = !writes[size_t(i)];
                entry.batchEndsBefore = k > 0 && BatchEndsBetween(steps, entries[k - 1], i);
                planned.push_back(entry);
            }
            // A brought pack is the copy the C or R entry writes: the pass never rewrites it.
            PackGrowthPlan plan = PlanPackGrowth(length, indexOffset, records, planned, [&](PackSpace* space) {
                return !brought && MeasurePackSpace(full.c_str(), space);
            });
            const PackGrowth& growth = plan.growth;
            uint64_t start = plan.start;
            if (plan.compacted) {
                // The compact copy is written whole beside the old pack, which goes only then.
                needs.Add(full, 0, start);
                compacted->push_back(full);
            } else if (!brought) {
                (*grown)[full] = growth;
            }
            // The apply pass weighs compaction at its first write into the pack as it is.
            if (!brought) packs.PlanGrowth(full, growth.bytes);
            if (growth.passesLimit && tooLarge->empty()) *tooLarge = full;
            needs.Add(full, start, start + growth.bytes);
            total += growth.bytes;
        }
    }
    return total;
}

// Opens the destination as the apply pass will, with the entry kind's prompt until it opens
// (true) or the user cancels (false).
bool OpenWithPrompt(RunHost& host, const std::string& full, char letter, int64_t* length) {
    // R and I clear the read-only attribute before they write; C does not.
    return RetryUntilDoneAt(host, full, ErrorCaptionFor(letter),
                            [&] { return ProbeDestination(full.c_str(), letter != 'C', length); });
}

// The error that the apply pass meets when it puts an entry into the pack at full, 0 where none
// can be seen now. writer: the step of the earlier entry that writes the file whole, whose
// source the pack then is; kNoWriter for the pack as it is, which pass 3 loaded already when
// checked; kRebuiltWriter for a delta's content, known only once it is rebuilt.
uint32_t PackRefusal(PackUpdates& packs, const std::string& full, int writer, const std::vector<WalkStep>& steps,
                     const SourceOpener& openSource, bool checked) {
    if (writer == kRebuiltWriter || (writer == kNoWriter && checked)) return 0;
    if (writer == kNoWriter) {
        // The run's own load, kept for the apply pass; the file is read again only when it fails.
        CPackFile* index = nullptr;
        int64_t length = 0;
        uint8_t header[kPackHeaderSize] = {};
        if (packs.Load(full.c_str(), &index, &length, header)) return HasPackSignature(header) ? 0 : ERROR_BAD_FORMAT;
        // One that is missing, held or does not open is asked about as the writer opens it.
        if (GetLastSystemError() != ERROR_INVALID_DATA) return 0;
        return HasPackSignatureAt(full) ? ERROR_INVALID_DATA : ERROR_BAD_FORMAT;
    }
    CFileHandle own;
    ContentRef content;
    if (!openSource(steps[size_t(writer)], own, &content)) return 0;  // asked about in pass 1
    ContentPack pack(content);
    if (!pack.HasSignature()) return ERROR_BAD_FORMAT;
    return pack.IsWhole() ? 0 : ERROR_INVALID_DATA;
}

}  // namespace

PackCheck CheckDestinationPack(PackUpdates& packs, const std::string& fullPath) {
    CPackFile* index = nullptr;
    int64_t length = 0;
    uint8_t header[kPackHeaderSize] = {};
    if (!packs.Load(fullPath.c_str(), &index, &length, header))
        return IsHeldError(GetLastSystemError()) ? PackCheck::Held : PackCheck::Damaged;
    return HasPackSignature(header) ? PackCheck::Sound : PackCheck::Damaged;
}

Preflight CheckBeforeApplying(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                              const std::vector<WalkStep>& steps, const std::vector<int64_t>& sourceSizes,
                              const SourceOpener& openSource, const std::set<std::string>& heldPacks,
                              bool checkedCopies, const std::vector<bool>* decided, bool writingMarkers) {
    Preflight result;
    result.writes = decided ? *decided : DecideWrites(packs, steps, openSource);
    VolumeNeeds needs(installFolder);
    PackKeys keys;
    std::set<std::string> opened;
    // By file: the last entry so far that writes it whole (kRebuiltWriter for a delta's content).
    std::map<std::string, int> wholeWriters;
    std::set<std::pair<std::string, int>> packsLookedAt;
    int at = -1;  // the entry being looked at
    auto cancelled = [&result, &at] {
        result.outcome = Preflight::Cancelled;
        result.entry = at;
        return result;
    };
    for (const WalkStep& step : steps) {
        int i = at = step.index;
        char letter = KindOf(step.Letter());
        // A delta is rebuilt into a file of the run's own beside its destination (beside the
        // pack for J), which then replaces the loose file or is appended from into the pack.
        bool rebuilt = IsDeltaLetter(step.Letter());
        // Only what the apply pass will write is opened as its writer opens it.
        if (!result.writes[size_t(i)]) continue;
        const char* caption = ErrorCaptionFor(letter);
        std::string full;
        if (!RetryUntilDone(host, caption, [&](std::string* path) {
                bool fits = step.Destination(&full);
                *path = full;
                return fits;
            }))
            return cancelled();
        const std::string& key = keys.Of(full);
        if (letter != 'I') wholeWriters[key] = rebuilt ? kRebuiltWriter : i;
        if (step.Letter() == 'I') {
            auto writer = wholeWriters.find(key);
            int by = writer != wholeWriters.end() ? writer->second : kNoWriter;
            // Each state of a pack is looked at once.
            if (packsLookedAt.insert({key, by}).second && !RetryUntilDoneAt(host, full, caption, [&] {
                    uint32_t error = PackRefusal(packs, full, by, steps, openSource, step.checking);
                    SetLastSystemError(error);
                    return error == 0;
                }))
                return cancelled();
        }
        // A destination named twice, in any spelling, is opened once.
        if (!opened.insert(key).second) continue;
        int64_t sourceBytes = letter == 'I' ? 0 : sourceSizes[size_t(i)];
        // The run's own files beside the destination: the checked copy (or a delta's rebuilt
        // content), written whole first, and the marker of a write in place. One that an earlier
        // run left is replaced; anything else of that name (a link, a file with other names, a
        // folder) is asked about, and nothing is written through it.
        auto besideOk = [&](const std::string& beside) {
            return RetryUntilDoneAt(host, beside, caption, [&] { return ProbeOwnFile(beside.c_str()); });
        };
        // A small checked copy is checked in memory, with no file beside its destination.
        bool copiedBeside = checkedCopies && letter != 'I' && Positive(sourceBytes) > kCheckedInMemoryBytes;
        if (copiedBeside || rebuilt) {
            if (!besideOk(full + kCheckedCopySuffix)) return cancelled();
            needs.Add(full + kCheckedCopySuffix, 0, Positive(rebuilt ? sourceSizes[size_t(i)] : sourceBytes));
        }
        // A delta's rebuilt file is moved over its destination whole: no write in place.
        if (writingMarkers && letter != 'I' && !rebuilt) {
            if (!besideOk(full + kWritingMarkerSuffix)) return cancelled();
            needs.Add(full + kWritingMarkerSuffix, 0, 1);
        }
        if (letter == 'C' && !FileExists(full.c_str())) {
            // A new file: its folder must be there, and no folder of its name.
            if (!RetryUntilDoneAt(host, full, caption, [&] { return ProbeNewFile(full.c_str()); })) return cancelled();
            needs.Add(full, 0, Positive(sourceBytes));
            continue;
        }
        int64_t length = 0;
        for (;;) {
            if (!OpenWithPrompt(host, full, letter, &length)) return cancelled();
            if (letter != 'I' || heldPacks.count(full) == 0) break;
            // Held in pass 3: its check is made now that it opens.
            PackCheck check = CheckDestinationPack(packs, full);
            if (check == PackCheck::Sound) break;
            if (check == PackCheck::Damaged) {
                result.outcome = Preflight::Damaged;
                return result;
            }
            if (!AskRetryAfterFileError(host, full.c_str(), kPackErrorCaption)) return cancelled();
        }
        if (letter != 'I') needs.Add(full, Positive(length), Positive(sourceBytes));
    }

    at = -1;
    std::string tooLarge;
    std::vector<std::string> compacted;
    SumPacks(packs, steps, sourceSizes, result.writes, openSource, needs, &tooLarge, &compacted, &result.packGrowth);
    // A pack rewritten compactly is written beside itself first, under the run's own name; an
    // earlier run's file of that name is replaced, anything in the way of that is asked about.
    for (const std::string& pack : compacted) {
        std::string work = pack + kRunCompactionSuffix;
        if (!RetryUntilDoneAt(host, work, kPackErrorCaption, [&] { return ProbeOwnFile(work.c_str()); }))
            return cancelled();
    }
    if (!tooLarge.empty()) {
        result.outcome = Preflight::PackTooLarge;
        result.pack = tooLarge;
    } else if (needs.ShortBy() > 0) {
        result.outcome = Preflight::ShortOfSpace;
        result.shortBy = needs.ShortBy();
    }
    return result;
}

std::string PreflightStopText(const Preflight& preflight) {
    switch (preflight.outcome) {
        case Preflight::PackTooLarge: return PackTooLargeText(preflight.pack);
        case Preflight::ShortOfSpace: return ShortOfSpaceText(preflight.shortBy);
        case Preflight::Damaged: return StopText(Stop::DamagedPack);
        default: return "";
    }
}
