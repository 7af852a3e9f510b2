// The publisher's side of deltas: only patchkit links this file, and with it libzstd's
// compressor; Update.exe carries the decoder alone.
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "delta/delta.h"

namespace {

struct FreeEncoder {
    void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};

bool Set(ZSTD_CCtx* encoder, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(encoder, parameter, value));
}

}  // namespace

bool MakeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize,
               std::string* delta, int level) {
    delta->clear();
    if (baseSize > kDeltaBaseMax || (uint64_t(targetSize) >> 32) != 0) return false;
    std::unique_ptr<ZSTD_CCtx, FreeEncoder> encoder(ZSTD_createCCtx());
    // The window reaches back over the whole base from the end of a frame; long-distance
    // matching finds content that moved far within it, beyond the reach of the level's own
    // match finder. Content size and checksum are what ApplyDelta insists on.
    if (!encoder || !Set(encoder.get(), ZSTD_c_compressionLevel, level) ||
        !Set(encoder.get(), ZSTD_c_windowLog, int(DeltaWindowLog(baseSize))) ||
        !Set(encoder.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
        !Set(encoder.get(), ZSTD_c_contentSizeFlag, 1) ||
        !Set(encoder.get(), ZSTD_c_checksumFlag, 1))
        return false;
    size_t done = 0;
    do {
        size_t frame = std::min<size_t>(targetSize - done, kDeltaFrameMax);
        // A prefix serves one frame; every frame references the whole base anew.
        if (ZSTD_isError(ZSTD_CCtx_refPrefix(encoder.get(), base, baseSize))) return false;
        size_t at = delta->size();
        size_t bound = ZSTD_compressBound(frame);
        delta->resize(at + bound);
        size_t written = ZSTD_compress2(encoder.get(), &(*delta)[at], bound, target + done, frame);
        if (ZSTD_isError(written)) return false;
        delta->resize(at + written);
        done += frame;
    } while (done < targetSize);
    return true;
}
