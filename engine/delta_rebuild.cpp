/*
 * Rebuilds the content that a delta makes and lets it reach the destination only once its size and
 * SHA-256 match the guard line. The loose-file path loops over attempts: each opens the
 * destination as the base, returns early if it holds the new content already, and otherwise
 * rebuilds into a file beside it, which then replaces the destination or is copied through a link.
 * Damage ends the loop at once, while other failures go through the retry prompt.
 */
#include "engine/delta_rebuild.h"

#include "engine/stop_text.h"

#include <cstring>

#include "delta/delta.h"
#include "engine/digest_file.h"
#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/run_control.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/own_file.h"

namespace {
}  // namespace

// The size is compared first, so content of another length is never hashed.
bool HoldsDeltaContent(const ContentRef& content, const GuardLine& record) {
    uint8_t digest[kDigestBytes];
    return content.size == record.newSize && DigestOfContent(content, digest) &&
           std::memcmp(digest, record.newSha256, kDigestBytes) == 0;
}

RebuildOutcome RebuildDeltaContent(const ContentRef& base, const ContentRef& delta,
                                   const GuardLine& record, CFileHandle& into, int64_t at) {
    // The decoder takes a 32-bit size: a recorded 4294967296 would be cast to 0 below.
    if (record.newSize > UINT32_MAX) return RebuildOutcome::Damaged;
    Sha256 hash;
    uint64_t written = 0;
    DeltaStatus status =
        ApplyDelta(base, delta, uint32_t(record.newSize), [&](const uint8_t* bytes, size_t count) {
            // Each piece is hashed as it is written, so the check at the end needs no second read
            // of the file.
            if (into.WriteAt(at + int64_t(written), bytes, uint32_t(count)) != count ||
                !hash.Update(bytes, count))
                return false;
            written += count;
            return true;
        });
    switch (status) {
        case DeltaStatus::kDone:
            break;
        case DeltaStatus::kDamaged:
        case DeltaStatus::kBaseTooLarge:
            return RebuildOutcome::Damaged;
        // The decoder reports this only as a status, so the last error that callers rely on is set
        // here.
        case DeltaStatus::kNoMemory:
            SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
            return RebuildOutcome::Failed;
        default:
            return RebuildOutcome::Failed;
    }
    uint8_t digest[kDigestBytes];
    if (!hash.Finish(digest)) return RebuildOutcome::Failed;
    return written == record.newSize && std::memcmp(digest, record.newSha256, kDigestBytes) == 0
               ? RebuildOutcome::Done
               : RebuildOutcome::Damaged;
}

namespace {

bool RebuildAttempt(const std::string& folder, const std::string& name, const ContentRef& delta,
                    const GuardLine& record, bool* damaged, std::string* fullPath) {
    CFileHandle baseFile;
    ContentRef base;
    if (!OpenDestinationToReplace(folder, name, fullPath, baseFile, &base)) return false;
    if (HoldsDeltaContent(base, record)) return true;

    std::string rebuiltPath = *fullPath + kCheckedCopySuffix;
    CFileHandle rebuilt;
    // The run's own file: an earlier run's goes first; a link or anything else there stays, and
    // nothing is written through it.
    if (!RemoveOwnFile(rebuiltPath.c_str()) || !rebuilt.CreateNew(rebuiltPath.c_str()))
        return false;
    RebuildOutcome outcome = RebuildDeltaContent(base, delta, record, rebuilt, 0);
    // The flush comes before the move or the copy, and a failed one prevents both.
    bool done = outcome == RebuildOutcome::Done && rebuilt.Flush();
    baseFile.Close();  // the base's handle shares no deletion: the move below needs it closed
    // A destination that is a link is written where it leads, in place, as R writes it: moved
    // over, the link itself would be replaced and the file it leads to stay old.
    bool throughLink = NamesLinkToFile(fullPath->c_str());
    if (done && throughLink)
        done = WriteOverInPlace(*fullPath, ContentRef{&rebuilt, 0, uint32_t(record.newSize)});
    rebuilt.Close();
    if (done && !throughLink) done = ReplaceFileDurably(rebuiltPath.c_str(), fullPath->c_str());
    // The removal below can change the last error, so the one from the failed step is kept for the
    // prompt.
    uint32_t error = GetLastSystemError();
    // After a successful move nothing is left under this name; after a copy through a link the
    // rebuilt file still is.
    if (!done || throughLink) RemoveOwnFile(rebuiltPath.c_str());
    SetLastSystemError(error);
    *damaged = outcome == RebuildOutcome::Damaged;
    if (done) ++g_nUpdatedCount;
    return done;
}

}  // namespace

LooseOutcome RebuildLooseFile(RunHost& host, const std::string& installFolder,
                              const std::string& name, const ContentRef& delta,
                              const GuardLine& record) {
    bool damaged = false;
    bool done = RetryUntilDone(host, kLooseErrorCaption, [&](std::string* fullPath) {
        // Damaged counts as finished here, since a retry would meet the same delta; the flag then
        // outranks done in the result.
        return RebuildAttempt(installFolder, name, delta, record, &damaged, fullPath) || damaged;
    });
    return damaged ? LooseOutcome::Damaged : done ? LooseOutcome::Done : LooseOutcome::Cancelled;
}
