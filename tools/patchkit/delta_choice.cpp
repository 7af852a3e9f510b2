#include "tools/patchkit/delta_choice.h"

#include <algorithm>
#include <thread>

#include "delta/delta.h"
#include "engine/digest_file.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "fileio/mapped_range.h"
#include "platform/crypto.h"

DeltaChoice ChooseDelta(const ContentRef& base, const ContentRef& target, std::string* delta,
                        const DeltaProgress& progress) {
    delta->clear();
    if (base.size > kDeltaBaseMax || target.size == 0) return DeltaChoice::Whole;
    // The base is read through the system's cache, not copied; the target in pieces.
    MappedRange baseView;
    if (!baseView.Map(base)) return DeltaChoice::Failed;
    DeltaMaking how;
    // Each worker makes a frame of its own with a compressor of its own: more of them make a
    // delta of many frames sooner, each costs its tables (delta/delta.h).
    how.workers = std::max(1u, std::min(kDeltaWorkersMax, std::thread::hardware_concurrency()));
    // Anything larger saves the player too little for a rebuild that must find the exact base:
    // the making stops as soon as the delta passes it.
    how.sizeLimit = uint64_t(target.size) * 3 / 4;
    how.progress = progress;
    auto read = [&target](uint64_t offset, uint8_t* bytes, size_t count) {
        return target.file->ReadAt(target.offset + int64_t(offset), bytes, uint32_t(count)) == count;
    };
    switch (MakeDelta(baseView.Bytes(), baseView.Size(), target.size, read, delta, how)) {
        case MadeDelta::kDone:
            return DeltaChoice::Delta;
        case MadeDelta::kTooLarge:
            return DeltaChoice::Whole;
        case MadeDelta::kReadFailed:
        case MadeDelta::kFailed:
            break;
    }
    return DeltaChoice::Failed;
}

namespace {

bool SameDigest(const uint8_t* bytes, size_t size, const uint8_t expected[kDigestBytes]) {
    Sha256 hash;
    uint8_t digest[kDigestBytes];
    return hash.Update(bytes, size) && hash.Finish(digest) &&
           std::equal(digest, digest + kDigestBytes, expected);
}

}  // namespace

DeltaCheck CheckDelta(const ContentRef& base, const std::string& delta, const GuardLine& guard) {
    MappedRange baseView;
    if (!baseView.Map(base)) return DeltaCheck::Failed;
    if (baseView.Size() != guard.oldSize ||
        !SameDigest(baseView.Bytes(), baseView.Size(), guard.oldSha256))
        return DeltaCheck::BaseDiffers;
    Sha256 rebuilt;
    uint64_t size = 0;
    DeltaStatus status = DeltaStatus::kDamaged;
    if (guard.newSize <= UINT32_MAX)
        status = ApplyDelta(baseView.Bytes(), baseView.Size(),
                            reinterpret_cast<const uint8_t*>(delta.data()), delta.size(),
                            uint32_t(guard.newSize), [&](const uint8_t* bytes, size_t count) {
                                size += count;
                                return rebuilt.Update(bytes, count);
                            });
    if (status == DeltaStatus::kNoMemory || status == DeltaStatus::kReadFailed ||
        status == DeltaStatus::kWriteFailed)
        return DeltaCheck::Failed;
    uint8_t digest[kDigestBytes];
    bool same = status == DeltaStatus::kDone && size == guard.newSize && rebuilt.Finish(digest) &&
                std::equal(digest, digest + kDigestBytes, guard.newSha256);
    if (!SameDigest(baseView.Bytes(), baseView.Size(), guard.oldSha256))
        return DeltaCheck::BaseDiffers;
    return same ? DeltaCheck::Same : DeltaCheck::ContentDiffers;
}

bool DigestOfDelta(const std::string& bytes, DigestLine* line) {
    Sha256 hash;
    line->size = bytes.size();
    return hash.Update(bytes.data(), bytes.size()) && hash.Finish(line->sha256);
}
