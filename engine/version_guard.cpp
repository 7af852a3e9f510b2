#include "engine/version_guard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "engine/digest_file.h"
#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/list_names.h"
#include "engine/loose_file.h"
#include "engine/set_order.h"
#include "engine/stop_text.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {



// Sizes first: only content of the old or the new size is hashed.
bool HoldsOldOrNew(const ContentRef& content, const GuardLine& guard,
                   const std::function<void(double)>& hashed) {
    bool oldSize = !guard.absentBefore && content.size == guard.oldSize;
    if (!oldSize && content.size != guard.newSize) return false;
    uint8_t digest[kDigestBytes];
    if (!DigestOfContent(content, digest, hashed)) return false;
    return (oldSize && std::memcmp(digest, guard.oldSha256, kDigestBytes) == 0) ||
           (content.size == guard.newSize &&
            std::memcmp(digest, guard.newSha256, kDigestBytes) == 0);
}

enum class Opened { Yes, No, Cancelled };

// Repeats open until it succeeds, fails for another reason than a holding program, or the user
// cancels the prompt about the holder.
template <typename Open>
Opened OpenAskingAboutHolder(RunHost& host, const std::string& full, const char* caption, Open open) {
    for (;;) {
        SetLastSystemError(0);
        if (open()) return Opened::Yes;
        if (!IsHeldError(GetLastSystemError())) return Opened::No;
        if (!AskRetryAfterFileError(host, full.c_str(), caption)) return Opened::Cancelled;
    }
}

Opened CheckLooseFile(RunHost& host, const std::string& full, const GuardLine& guard,
                      const std::function<void(double)>& hashed,
                      const VersionGuard::DeltaBaseTest& isDeltaBase, bool* holds) {
    // A file that OLD lacked may still be missing: the set creates it.
    if (guard.absentBefore && !FileExists(full.c_str())) {
        *holds = true;
        return Opened::Yes;
    }
    CFileHandle file;
    ContentRef content;
    // Read sharing writing too, as every destination that is only looked at: a running game
    // keeps its handles.
    Opened opened = OpenAskingAboutHolder(host, full, kLooseErrorCaption, [&] {
        if (!file.OpenReadSharingWrites(full.c_str())) return false;
        int64_t length = file.LengthAtOpen();
        if (length < 0 || length > int64_t{UINT32_MAX}) {
            SetLastSystemError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        content = ContentRef{&file, 0, uint32_t(length)};
        return true;
    });
    *holds = opened == Opened::Yes && HoldsOldOrNew(content, guard, hashed);
    // Neither: an earlier run of this set may have been stopped while it wrote the file, which
    // this run then writes whole; a delta's base it cannot be, nor a destination that only an
    // earlier set writes.
    if (opened == Opened::Yes && !*holds && !(isDeltaBase && isDeltaBase(guard)) && !TiesToEarlierSet(guard))
        *holds = MarkedAsBeingWritten(full, guard.newSha256, guard.newSize);
    return opened;
}

Opened CheckPackEntry(RunHost& host, PackUpdates& packs, const std::string& full,
                      const GuardLine& guard,
                      std::map<std::string, std::unique_ptr<GuardedPack>>& loaded,
                      const std::function<void(double)>& hashed, bool* holds) {
    *holds = false;
    std::unique_ptr<GuardedPack>& pack = loaded[full];
    if (!pack) {
        std::unique_ptr<GuardedPack> fresh(new GuardedPack);
        uint8_t header[kPackHeaderSize];
        Opened opened = OpenAskingAboutHolder(host, full, kPackErrorCaption, [&] {
            return packs.Load(full.c_str(), &fresh->index, &fresh->length, header) &&
                   fresh->file.OpenReadSharingWrites(full.c_str());
        });
        if (opened != Opened::Yes) return opened;
        pack = std::move(fresh);
    }
    int32_t position = pack->index->FindPosition(guard.entry.c_str());
    // An entry that OLD lacked may still be missing: the set adds it.
    if (position < 0) {
        *holds = guard.absentBefore;
        return Opened::Yes;
    }
    const PackEntry& item = pack->index->Item(position);
    // Content outside the file is no content that the set was made from.
    *holds = item.offset >= 0 && int64_t{item.offset} + item.size <= pack->length &&
             HoldsOldOrNew(ContentRef{&pack->file, item.offset, item.size}, guard, hashed);
    return Opened::Yes;
}

}  // namespace

std::string VersionGuard::KeyOf(const std::string& fullPath, const std::string& entry) {
    return WindowsFoldedName(fullPath) +
           (entry.empty() ? std::string() : ">" + FoldedPackName(entry));
}

VersionGuard::VersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                           const std::vector<GuardLine>& guards, DeltaBaseTest isDeltaBase,
                           std::string earlierSet)
    : m_host(host), m_packs(packs), m_isDeltaBase(std::move(isDeltaBase)), m_earlierSet(std::move(earlierSet)) {
    for (const GuardLine& guard : guards) {
        Line line{&guard, std::string(), std::string(), false, false, TiesToEarlierSet(guard)};
        line.pathFits = BuildFullPath(installFolder, guard.file, &line.full);
        line.key = KeyOf(line.full, guard.entry);
        m_lines.push_back(line);
    }
    // The lines that no entry reaches are checked in the order of their destinations, whatever
    // order "UpDate.sum" holds them in; so are two lines of one destination.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const Line& a, const Line& b) {
        return std::tie(a.key, a.full, a.guard->entry) < std::tie(b.key, b.full, b.guard->entry);
    });
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].tie) m_ties.push_back(i);
        if (m_lines[i].pathFits) m_byKey[m_lines[i].key].push_back(i);
    }
}

VersionGuard::~VersionGuard() = default;

GuardCheck VersionGuard::CheckFor(const std::string& fullPath, const std::string& entry,
                                  const std::function<void(double part)>& hashed) {
    auto found = m_byKey.find(KeyOf(fullPath, entry));
    if (found == m_byKey.end()) return GuardCheck();
    for (size_t index : found->second) {
        Line& line = m_lines[index];
        if (line.checked) continue;
        GuardCheck check = Check(line, hashed);
        if (check.outcome != GuardCheck::Passed) return check;
    }
    return GuardCheck();
}

GuardCheck VersionGuard::CheckTies(double share, const std::function<void(double part)>& hashed) {
    size_t upTo = share >= 1 ? m_ties.size() : size_t(std::ceil(double(m_ties.size()) * (share > 0 ? share : 0)));
    for (; m_tiesChecked < upTo; ++m_tiesChecked) {
        Line& line = m_lines[m_ties[m_tiesChecked]];
        if (line.checked) continue;
        GuardCheck check = Check(line, hashed);
        if (check.outcome != GuardCheck::Passed) return check;
    }
    return GuardCheck();
}

GuardCheck VersionGuard::CheckRest() {
    GuardCheck tied = CheckTies(1, nullptr);
    if (tied.outcome != GuardCheck::Passed) return tied;
    for (Line& line : m_lines) {
        if (line.checked) continue;
        GuardCheck check = Check(line, nullptr);
        if (check.outcome != GuardCheck::Passed) return check;
    }
    return GuardCheck();
}

GuardCheck VersionGuard::Check(Line& line, const std::function<void(double part)>& hashed) {
    line.checked = true;
    const GuardLine& guard = *line.guard;
    GuardCheck result;
    bool holds = false;
    Opened opened = Opened::No;
    if (line.pathFits) {
        opened = guard.entry.empty()
                     ? CheckLooseFile(m_host, line.full, guard, hashed, m_isDeltaBase, &holds)
                     : CheckPackEntry(m_host, m_packs, line.full, guard, m_loaded, hashed, &holds);
    }
    if (opened == Opened::Cancelled) {
        result.outcome = GuardCheck::Cancelled;
    } else if (!holds) {
        bool earlier = line.tie && !m_earlierSet.empty();
        result.outcome = earlier ? GuardCheck::EarlierSetMissing : GuardCheck::OtherVersion;
        result.file = line.full;
        result.entry = guard.entry;
        if (earlier) result.earlierSet = m_earlierSet;
    }
    return result;
}

GuardCheck CheckVersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                             const std::vector<GuardLine>& guards,
                             VersionGuard::DeltaBaseTest isDeltaBase, std::string earlierSet) {
    VersionGuard guard(host, packs, installFolder, guards, std::move(isDeltaBase), std::move(earlierSet));
    return guard.CheckRest();
}

std::string GuardStopText(const GuardCheck& check, bool baseOfDelta) {
    if (check.outcome == GuardCheck::Cancelled) return StopText(Stop::Cancelled);
    if (check.outcome == GuardCheck::EarlierSetMissing) return EarlierSetMissingText(check.file, check.entry, check.earlierSet);
    return OtherVersionText(check.file, check.entry, baseOfDelta);
}
