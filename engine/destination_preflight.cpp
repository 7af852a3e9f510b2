#include "engine/destination_preflight.h"

#include <map>

#include "engine/error_prompt.h"
#include "engine/full_path.h"
#include "engine/pack_growth.h"
#include "engine/source_pack.h"
#include "engine/update_list.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_compact.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/destination_probe.h"
#include "platform/file_identity.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {

bool IsHeldError(uint32_t error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

uint64_t Positive(int64_t bytes) { return bytes > 0 ? uint64_t(bytes) : 0; }

// The I entries of each destination pack in list order, grouped as the apply pass counts the
// entries still ahead of an add.
std::vector<std::vector<int>> EntriesByPack(const std::string& installFolder) {
    std::vector<std::vector<int>> groups;
    std::map<std::string, size_t> groupOf;
    PackKeys keys;
    for (int i = 0; i < g_nEntryCount; ++i) {
        std::string full;
        if (g_chCommand[i] != 'I' || !BuildFullPath(installFolder, g_strArg1[i], &full)) continue;
        auto found = groupOf.emplace(keys.Of(full), groups.size());
        if (found.second) groups.emplace_back();
        groups[found.first->second].push_back(i);
    }
    return groups;
}

// For each I entry whose pack holds an entry of that name with content of the same size:
// whether it is already the new content. The source packs are followed as pass 1 follows them.
std::vector<bool> AlreadyEqual(PackUpdates& packs, const std::string& installFolder, const SourceOpener& openSource) {
    std::vector<bool> equal(size_t(g_nEntryCount), false);
    for (int i = 0; i < g_nEntryCount; ++i) {
        if (g_chCommand[i] != 'I') continue;
        std::string full;
        CPackFile* index = nullptr;
        int64_t length = 0;
        uint8_t header[kPackHeaderSize] = {};
        if (!BuildFullPath(installFolder, g_strArg1[i], &full) || !packs.Load(full.c_str(), &index, &length, header))
            continue;
        int32_t position = index->FindPosition(g_strArg3[i].c_str());
        if (position < 0) continue;
        const PackEntry& item = index->Item(position);
        CFileHandle packFile;
        CFileHandle sourceFile;
        ContentRef source;
        if (!packFile.OpenRead(full.c_str()) ||
            !openSource(i, sourceFile, &source) ||
            source.size != item.size || item.offset < 0 || int64_t{item.offset} + item.size > length)
            continue;
        equal[size_t(i)] = SameContent(ContentRef{&packFile, item.offset, item.size}, source);
    }
    return equal;
}

// Adds up the growth of every destination pack that the apply pass will write into. *tooLarge
// receives the first pack that would pass its limit.
uint64_t SumPacks(PackUpdates& packs, const std::string& installFolder, const std::vector<int64_t>& sourceSizes,
                  const std::vector<bool>* equal, std::string* tooLarge) {
    uint64_t total = 0;
    for (const std::vector<int>& entries : EntriesByPack(installFolder)) {
        std::string full;
        CPackFile* index = nullptr;
        int64_t length = 0;
        uint8_t header[kPackHeaderSize] = {};
        // A pack that is missing or damaged with the checks off gets nothing written.
        if (!BuildFullPath(installFolder, g_strArg1[entries[0]], &full) ||
            !packs.Load(full.c_str(), &index, &length, header) || !HasPackSignature(header))
            continue;
        std::vector<PlannedPackEntry> planned;
        std::map<std::string, bool> seen;
        for (int i : entries) {
            PlannedPackEntry entry;
            entry.name = g_strArg3[i];
            entry.size = uint32_t(Positive(sourceSizes[size_t(i)]));
            entry.present = index->FindPosition(entry.name.c_str()) >= 0;
            // Only the first entry of a name meets the content that the pack holds now.
            bool first = seen.emplace(FoldedPackName(entry.name), true).second;
            entry.unchanged = first && equal && (*equal)[size_t(i)];
            planned.push_back(entry);
        }
        PackGrowth growth = SumPackGrowth(length, uint32_t(index->GetEntryCount()), planned);
        // The apply pass rewrites a pack compactly before its first write into it when its dead
        // bytes outweigh its live ones, or when only that makes room for the growth: the new
        // file is written beside the old one, and the growth then starts from its live bytes.
        PackSpace space;
        if (growth.bytes > 0 && MeasurePackSpace(full.c_str(), &space) &&
            (DeadOutweighsLive(space) || WouldPassOffsetLimit(space, growth.bytes))) {
            growth.passesLimit = space.live + growth.bytes > uint64_t(kPackOffsetLimit);
            total += space.live;
        }
        packs.PlanGrowth(full, growth.bytes);
        if (growth.passesLimit && tooLarge->empty()) *tooLarge = full;
        total += growth.bytes;
    }
    return total;
}

// Opens the destination as the apply pass will, with the entry kind's prompt until it opens
// (true) or the user cancels (false).
bool OpenWithPrompt(RunHost& host, const std::string& full, char letter, int64_t* length) {
    const char* caption = letter == 'I' ? "Update File Access Error" : "Copy File Access Error";
    for (;;) {
        SetLastSystemError(0);
        // R and I clear the read-only attribute before they write; C does not.
        if (ProbeDestination(full.c_str(), letter != 'C', length)) return true;
        if (!AskRetryAfterFileError(host, full.c_str(), caption)) return false;
    }
}

}  // namespace

std::string PackKeyOf(const std::string& fullPath) {
    std::string key;
    if (!FileIdentityOf(fullPath.c_str(), &key)) key = "path:" + FoldedPackName(fullPath);
    return key;
}

const std::string& PackKeys::Of(const std::string& fullPath) {
    auto known = m_bySpelling.find(fullPath);
    if (known == m_bySpelling.end())
        known = m_bySpelling.emplace(fullPath, PackKeyOf(fullPath)).first;
    return known->second;
}

PackCheck CheckDestinationPack(PackUpdates& packs, const std::string& fullPath) {
    CPackFile* index = nullptr;
    int64_t length = 0;
    uint8_t header[kPackHeaderSize] = {};
    if (!packs.Load(fullPath.c_str(), &index, &length, header))
        return IsHeldError(GetLastSystemError()) ? PackCheck::Held : PackCheck::Damaged;
    return HasPackSignature(header) ? PackCheck::Sound : PackCheck::Damaged;
}

int64_t SourceSize(CPackFile* sourcePack, const std::string& name) {
    CFileHandle file;
    ContentRef content;
    if (sourcePack && sourcePack->LocateEntry(name.c_str(), file, &content)) return content.size;
    // A look at the name, not an open: pass 1 does this for every source of the list.
    return FileSizeOf(name.c_str());
}

Preflight CheckBeforeApplying(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                              const std::vector<int64_t>& sourceSizes, const SourceOpener& openSource,
                              const std::set<std::string>& heldPacks) {
    Preflight result;
    uint64_t looseBytes = 0;
    std::set<std::string> opened;
    for (int i = 0; i < g_nEntryCount; ++i) {
        char letter = g_chCommand[i];
        if (letter != 'C' && letter != 'R' && letter != 'I') continue;
        std::string full;
        // A path too long is the apply pass's prompt; a destination named twice is opened once.
        if (!BuildFullPath(installFolder, g_strArg1[i], &full) || !opened.insert(full).second) continue;
        int64_t sourceBytes = letter == 'I' ? 0 : sourceSizes[size_t(i)];
        if (!FileExists(full.c_str())) {
            if (letter == 'C') looseBytes += Positive(sourceBytes);
            continue;
        }
        int64_t length = 0;
        for (;;) {
            if (!OpenWithPrompt(host, full, letter, &length)) {
                result.outcome = Preflight::Cancelled;
                return result;
            }
            if (letter != 'I' || heldPacks.count(full) == 0) break;
            // Held in pass 3: its check is made now that it opens.
            PackCheck check = CheckDestinationPack(packs, full);
            if (check == PackCheck::Sound) break;
            if (check == PackCheck::Damaged) {
                result.outcome = Preflight::Damaged;
                return result;
            }
            if (!AskRetryAfterFileError(host, full.c_str(), "Update File Access Error")) {
                result.outcome = Preflight::Cancelled;
                return result;
            }
        }
        looseBytes += Positive(sourceBytes - length);
    }

    // Entries that already hold their content are found by reading them, which is done only
    // when the sum without that knowledge does not fit.
    std::string tooLarge;
    uint64_t packBytes = SumPacks(packs, installFolder, sourceSizes, nullptr, &tooLarge);
    uint64_t freeBytes = 0;
    bool freeKnown = VolumeFreeBytes(installFolder.c_str(), &freeBytes);
    if (!tooLarge.empty() || (freeKnown && looseBytes + packBytes > freeBytes)) {
        std::vector<bool> equal = AlreadyEqual(packs, installFolder, openSource);
        tooLarge.clear();
        packBytes = SumPacks(packs, installFolder, sourceSizes, &equal, &tooLarge);
    }
    if (!tooLarge.empty()) {
        result.outcome = Preflight::PackTooLarge;
        result.pack = tooLarge;
    } else if (freeKnown && looseBytes + packBytes > freeBytes) {
        result.outcome = Preflight::ShortOfSpace;
        result.shortBy = looseBytes + packBytes - freeBytes;
    }
    return result;
}

std::string PreflightStopText(const Preflight& preflight) {
    switch (preflight.outcome) {
        case Preflight::PackTooLarge:
            return "更新先ファイル " + preflight.pack +
                   " は、この更新で容量の上限（2GB）を超えるため更新できません。"
                   "ゲームを再インストールしてから、もう一度更新してください。更新処理を中止します。";
        case Preflight::ShortOfSpace: {
            constexpr uint64_t kMiB = uint64_t{1} << 20;
            uint64_t mib = (preflight.shortBy + kMiB - 1) / kMiB;
            return "ディスクの空き容量が足りません。あと " + std::to_string(mib) +
                   " MB の空き容量が必要です。空き容量を増やしてから、もう一度更新してください。更新処理を中止します。";
        }
        case Preflight::Damaged:
            return "更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。";
        default: return "";
    }
}
