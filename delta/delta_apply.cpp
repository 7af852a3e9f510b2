#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "delta/delta.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "fileio/mapped_range.h"

unsigned DeltaWindowLog(uint64_t baseSize) {
    unsigned log = 0;
    while ((uint64_t(1) << log) < baseSize + kDeltaFrameMax) ++log;
    return log;
}

namespace {

// The frame header's longest form (RFC 8878, 3.1.1.1): 4 magic bytes, the descriptor, a
// window byte, 4 bytes of dictionary id and 8 of content size. ZSTD_getFrameContentSize reads
// a header only when all of it is there.
constexpr size_t kFrameHeaderMax = 18;
// Every frame of a delta starts with the magic number, little-endian: no skippable frames.
constexpr uint8_t kFrameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
static_assert(ZSTD_MAGICNUMBER == 0xFD2FB528, "zstd frame magic");
// The frame header descriptor follows the magic; its bit 2 says that the frame ends in a
// checksum of its content, which every frame of a delta carries.
constexpr size_t kDescriptorAt = 4;
constexpr uint8_t kChecksumFlag = 0x04;
static_assert(ZSTD_CONTENTSIZE_UNKNOWN > kDeltaFrameMax && ZSTD_CONTENTSIZE_ERROR > kDeltaFrameMax,
              "a frame without a readable size is past the bound");

struct FreeDecoder {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

// The delta's bytes as the decoder consumes them: all of them when they are in memory, else a
// window of the file refilled from its range.
class DeltaInput {
public:
    DeltaInput(const uint8_t* bytes, size_t size) : m_in{bytes, size, 0} {}
    explicit DeltaInput(const ContentRef& range) : m_range(&range), m_buffer(ZSTD_DStreamInSize()) {
        m_in = {m_buffer.data(), 0, 0};
    }

    ZSTD_inBuffer* In() { return &m_in; }
    size_t Available() const { return m_in.size - m_in.pos; }
    const uint8_t* Next() const { return static_cast<const uint8_t*>(m_in.src) + m_in.pos; }

    // Makes at least wanted bytes available, or all that the delta still holds. False when a
    // read of the file falls short.
    bool Fill(size_t wanted) {
        if (m_range == nullptr || Available() >= wanted || m_read == m_range->size) return true;
        size_t kept = Available();
        std::memmove(m_buffer.data(), Next(), kept);
        uint32_t count =
            uint32_t(std::min<uint64_t>(m_buffer.size() - kept, m_range->size - m_read));
        uint32_t got =
            m_range->file->ReadAt(m_range->offset + int64_t(m_read), m_buffer.data() + kept, count);
        m_read += got;
        m_in = {m_buffer.data(), kept + got, 0};
        return got == count;
    }

private:
    const ContentRef* m_range = nullptr;
    std::vector<uint8_t> m_buffer;
    uint64_t m_read = 0;  // bytes of the range read so far
    ZSTD_inBuffer m_in{};
};

DeltaStatus FromZstd(size_t result) {
    return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? DeltaStatus::kNoMemory
                                                                     : DeltaStatus::kDamaged;
}

DeltaStatus Rebuild(const uint8_t* base, size_t baseSize, DeltaInput& input, uint32_t contentSize,
                    const DeltaOutput& output) {
    if (baseSize > kDeltaBaseMax) return DeltaStatus::kBaseTooLarge;
    std::unique_ptr<ZSTD_DCtx, FreeDecoder> decoder(ZSTD_createDCtx());
    if (!decoder) return DeltaStatus::kNoMemory;
    // The window a frame asks for bounds what libzstd allocates for it, and every frame of a
    // delta needs the base's window and no more.
    size_t set =
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, int(DeltaWindowLog(baseSize)));
    if (ZSTD_isError(set)) return DeltaStatus::kBaseTooLarge;
    std::vector<uint8_t> piece(ZSTD_DStreamOutSize());
    uint64_t made = 0;
    bool anyFrame = false;
    for (;;) {
        if (!input.Fill(kFrameHeaderMax)) return DeltaStatus::kReadFailed;
        if (input.Available() == 0) break;
        // Only a frame that states a size within both bounds is decoded, so a hostile one never
        // makes the decoder hold more than a frame, nor the output take more than contentSize.
        // A header without a size reads as ZSTD_CONTENTSIZE_UNKNOWN, a damaged or cut one as
        // ZSTD_CONTENTSIZE_ERROR: both lie past the bounds.
        if (input.Available() < sizeof kFrameMagic ||
            std::memcmp(input.Next(), kFrameMagic, sizeof kFrameMagic) != 0)
            return DeltaStatus::kDamaged;
        unsigned long long frameSize = ZSTD_getFrameContentSize(input.Next(), input.Available());
        if (frameSize > kDeltaFrameMax || frameSize > contentSize - made ||
            (input.Next()[kDescriptorAt] & kChecksumFlag) == 0)
            return DeltaStatus::kDamaged;
        // A prefix serves one frame: it is referenced again for each.
        size_t referenced = ZSTD_DCtx_refPrefix(decoder.get(), base, baseSize);
        if (ZSTD_isError(referenced)) return FromZstd(referenced);
        uint64_t frameMade = 0;
        for (;;) {
            ZSTD_outBuffer out = {piece.data(), piece.size(), 0};
            size_t before = input.In()->pos;
            size_t left = ZSTD_decompressStream(decoder.get(), &out, input.In());
            if (ZSTD_isError(left)) return FromZstd(left);
            frameMade += out.pos;
            if (frameMade > frameSize) return DeltaStatus::kDamaged;
            if (out.pos > 0 && !output(piece.data(), out.pos)) return DeltaStatus::kWriteFailed;
            if (left == 0) break;
            if (out.pos == out.size) continue;  // more output is waiting
            // The decoder stopped short of both ends: it wants more of the delta.
            if (input.Available() == 0) {
                if (!input.Fill(1)) return DeltaStatus::kReadFailed;
                if (input.Available() == 0) return DeltaStatus::kDamaged;  // cut inside a frame
            } else if (input.In()->pos == before && out.pos == 0) {
                return DeltaStatus::kDamaged;
            }
        }
        if (frameMade != frameSize) return DeltaStatus::kDamaged;
        made += frameMade;
        anyFrame = true;
    }
    return anyFrame && made == contentSize ? DeltaStatus::kDone : DeltaStatus::kDamaged;
}

}  // namespace

DeltaStatus ApplyDelta(const uint8_t* base, size_t baseSize, const uint8_t* delta, size_t deltaSize,
                       uint32_t contentSize, const DeltaOutput& output) {
    DeltaInput input(delta, deltaSize);
    return Rebuild(base, baseSize, input, contentSize, output);
}

DeltaStatus ApplyDelta(const ContentRef& base, const ContentRef& delta, uint32_t contentSize,
                       const DeltaOutput& output) {
    if (base.size > kDeltaBaseMax) return DeltaStatus::kBaseTooLarge;
    MappedRange view;
    if (!view.Map(base)) return DeltaStatus::kReadFailed;
    DeltaInput input(delta);
    return Rebuild(view.Bytes(), view.Size(), input, contentSize, output);
}
