#include "tools/patchkit/delta_choice.h"

#include <algorithm>

#include "delta/delta.h"
#include "engine/digest_file.h"
#include "fileio/content_stream.h"
#include "fileio/mapped_range.h"
#include "platform/crypto.h"

int DeltaLevelFor(uint64_t baseSize) {
    if (baseSize <= (16u << 20)) return kDeltaLevel;
    if (baseSize <= (64u << 20)) return 15;
    return 9;
}

DeltaChoice ChooseDelta(const ContentRef& base, const ContentRef& target, std::string* delta) {
    delta->clear();
    if (base.size > kDeltaBaseMax || target.size == 0) return DeltaChoice::Whole;
    // Both are read through the system's cache, not copied: a base of hundreds of MiB costs
    // the tool no private memory beyond libzstd's own tables.
    MappedRange baseView, targetView;
    if (!baseView.Map(base) || !targetView.Map(target)) return DeltaChoice::Failed;
    if (!MakeDelta(baseView.Bytes(), baseView.Size(), targetView.Bytes(), targetView.Size(), delta,
                   DeltaLevelFor(base.size)))
        return DeltaChoice::Failed;
    if (delta->size() <= uint64_t(target.size) * 3 / 4) return DeltaChoice::Delta;
    delta->clear();
    return DeltaChoice::Whole;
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
