#include "tools/patchkit/delta_choice.h"

#include "engine/digest_file.h"
#include "fileio/content_stream.h"
#include "platform/crypto.h"
#include "platform/delta.h"
#include "platform/mapped_range.h"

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

bool DigestOfDelta(const std::string& bytes, DigestLine* line) {
    Sha256 hash;
    line->size = bytes.size();
    return hash.Update(bytes.data(), bytes.size()) && hash.Finish(line->sha256);
}
