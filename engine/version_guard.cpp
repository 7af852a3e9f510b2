/*
 * Compares the files and pack entries an update will replace with recorded sizes and SHA-256
 * digests, and words the stop message when one does not match. The constructor resolves each guard
 * line to a full path and indexes it by destination. CheckFor takes the lines of one destination
 * and CheckRest those still unchecked; both go through Check, which chooses the loose-file or
 * pack-entry test, and both end at the first line that does not pass. Lines keep pointers into the
 * caller's guards, which must outlive the VersionGuard.
 */
#include "engine/version_guard.h"

#include <cstring>
#include <map>
#include <memory>

#include "engine/digest_file.h"
#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/list_names.h"
#include "engine/loose_file.h"
#include "engine/stop_text.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {

constexpr char kLooseCaption[] = "Copy File Access Error";
constexpr char kPackCaption[] = "Update File Access Error";

// Only these two codes lead to the prompt; another failure ends the attempt as Opened::No.
bool IsHeldError(uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Sizes first: only content of the old or the new size is hashed.
bool HoldsOldOrNew(const ContentRef& content, const GuardLine& guard,
                   const std::function<void(double)>& hashed) {
    // With old size 100 and new size 120, a file of 110 bytes is refused unread, and one of 120 is
    // compared with the new digest only. Where both sizes are equal, one hash serves both
    // comparisons. The old size and digest of a destination recorded as absent are never used.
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
Opened OpenWithPrompt(RunHost& host, const std::string& full, const char* caption, Open open) {
    for (;;) {
        // Cleared before each try, so that a sharing error left by an earlier call is not taken
        // for the reason of this failure.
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
    // Declared outside the lambda because content points to it and is hashed after the lambda has
    // returned.
    CFileHandle file;
    ContentRef content;
    // Read sharing writing too, as every destination that is only looked at: a running game
    // keeps its handles.
    Opened opened = OpenWithPrompt(host, full, kLooseCaption, [&] {
        if (!file.OpenReadSharingWrites(full.c_str())) return false;
        int64_t length = file.LengthAtOpen();
        // ContentRef is given a 32-bit size: a file of 4294967296 bytes would be cast to 0.
        if (length < 0 || length > int64_t{UINT32_MAX}) {
            // Not a code that IsHeldError accepts, so the loop ends without a prompt.
            SetLastSystemError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        content = ContentRef{&file, 0, uint32_t(length)};
        return true;
    });
    *holds = opened == Opened::Yes && HoldsOldOrNew(content, guard, hashed);
    // Neither: an earlier run of this set may have been stopped while it wrote the file, which
    // this run then writes whole; a delta's base it cannot be.
    if (opened == Opened::Yes && !*holds && !(isDeltaBase && isDeltaBase(guard)))
        *holds = MarkedAsBeingWritten(full, guard.newSha256, guard.newSize);
    return opened;
}

Opened CheckPackEntry(RunHost& host, PackUpdates& packs, const std::string& full,
                      const GuardLine& guard,
                      std::map<std::string, std::unique_ptr<GuardedPack>>& loaded,
                      const std::function<void(double)>& hashed, bool* holds) {
    *holds = false;
    // The first use of a path inserts a null pointer. It stays null when loading fails or is
    // cancelled, so a later entry of that pack tries again.
    std::unique_ptr<GuardedPack>& pack = loaded[full];
    if (!pack) {
        // Filled aside and moved into the map only once both the index and the file are open; a
        // retry repeats both steps.
        std::unique_ptr<GuardedPack> fresh(new GuardedPack);
        uint8_t header[kPackHeaderSize];
        Opened opened = OpenWithPrompt(host, full, kPackCaption, [&] {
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
    // The sum is taken in 64 bits so that it cannot wrap: offset 900 with size 200 in a pack of
    // 1000 bytes gives 1100 and does not hold.
    const PackEntry& item = pack->index->Item(position);
    // Content outside the file is no content that the set was made from.
    *holds = item.offset >= 0 && int64_t{item.offset} + item.size <= pack->length &&
             HoldsOldOrNew(ContentRef{&pack->file, item.offset, item.size}, guard, hashed);
    return Opened::Yes;
}

}  // namespace

std::string VersionGuard::KeyOf(const std::string& fullPath, const std::string& entry) {
    // Windows allows no '>' in a file name, so a loose file's key cannot equal that of a pack
    // entry.
    return WindowsFoldedName(fullPath) +
           (entry.empty() ? std::string() : ">" + FoldedPackName(entry));
}

VersionGuard::VersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                           const std::vector<GuardLine>& guards, DeltaBaseTest isDeltaBase)
    : m_host(host), m_packs(packs), m_isDeltaBase(std::move(isDeltaBase)) {
    for (const GuardLine& guard : guards) {
        Line line{&guard, std::string(), false, false};
        // A line whose path does not fit gets no key, so CheckFor cannot find it; CheckRest
        // reaches it and reports OtherVersion.
        line.pathFits = BuildFullPath(installFolder, guard.file, &line.full);
        // An index rather than a pointer, since m_lines still grows; its size before the push is
        // this line's position.
        if (line.pathFits) m_linesOf[KeyOf(line.full, guard.entry)].push_back(m_lines.size());
        m_lines.push_back(line);
    }
}

VersionGuard::~VersionGuard() = default;

GuardCheck VersionGuard::CheckFor(const std::string& fullPath, const std::string& entry,
                                  const std::function<void(double part)>& hashed) {
    auto lines = m_linesOf.find(KeyOf(fullPath, entry));
    // A destination that no guard line names passes.
    if (lines == m_linesOf.end()) return GuardCheck();
    for (size_t at : lines->second) {
        Line& line = m_lines[at];
        if (line.checked) continue;
        GuardCheck check = Check(line, hashed);
        if (check.outcome != GuardCheck::Passed) return check;
    }
    return GuardCheck();
}

GuardCheck VersionGuard::CheckRest() {
    for (Line& line : m_lines) {
        if (line.checked) continue;
        // No progress callback is passed here, unlike in CheckFor.
        GuardCheck check = Check(line, nullptr);
        if (check.outcome != GuardCheck::Passed) return check;
    }
    return GuardCheck();
}

GuardCheck VersionGuard::Check(Line& line, const std::function<void(double part)>& hashed) {
    // Set before the result is known, so a line that failed or was cancelled is skipped by later
    // calls. The caller must act on the first outcome other than Passed, as it is not reported
    // again.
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
    // Tested before holds, which is false after a cancelled prompt too and would be reported as
    // OtherVersion.
    if (opened == Opened::Cancelled) {
        result.outcome = GuardCheck::Cancelled;
    } else if (!holds) {
        result.outcome = GuardCheck::OtherVersion;
        result.file = line.full;
        result.entry = guard.entry;
    }
    return result;
}

GuardCheck CheckVersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                             const std::vector<GuardLine>& guards,
                             VersionGuard::DeltaBaseTest isDeltaBase) {
    VersionGuard guard(host, packs, installFolder, guards, std::move(isDeltaBase));
    // Nothing has called CheckFor on this guard, so CheckRest covers all its lines.
    return guard.CheckRest();
}

std::string GuardStopText(const GuardCheck& check, bool baseOfDelta) {
    if (check.outcome == GuardCheck::Cancelled) return StopText(Stop::Cancelled);
    std::string what = "更新先ファイル「" + check.file + "」";
    // Names the entry after its pack's path; for a loose file the sentence goes on directly from
    // the file.
    if (!check.entry.empty()) what += "のデータ「" + check.entry + "」";
    if (baseOfDelta)
        return what +
               "は、この更新ファイルが前提とするバージョンの内容と異なります。"
               "ゲームを修復するか再インストールしてから、もう一度更新してください。更新処理を中止"
               "します。";
    return what +
           "は、この更新ファイルが対象とするバージョンのものではありません。"
           "この更新ファイルは別のバージョンのゲーム用です。更新処理を中止します。";
}
