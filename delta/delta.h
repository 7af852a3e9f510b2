#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ContentRef;

// Deltas: new content rebuilt from a base that the player already has. Both directions are
// libzstd's "patch-from" mode (the base referenced as a prefix, long-distance matching); no
// compression code of our own.
//
// A delta is one or more zstd frames, one after the other (RFC 8878). Each frame
//   - makes the next at most kDeltaFrameMax bytes of the content, and says how many in its
//     header (Frame_Content_Size), so an empty content is one frame of size 0;
//   - carries the frame checksum, so most damage shows before the caller's own SHA-256 does;
//   - references the whole base as its prefix and none of the frames before it: its window is
//     at most 2^DeltaWindowLog(base size) bytes, enough for the base and the frame.
// A streaming decoder keeps the frame's own output as its history and reads the base where it
// lies, so the frame size, not the content size, bounds the private memory of a rebuild, and a
// base of any size (up to kDeltaBaseMax) is a read-only mapping of the file that holds it.

// At most this much content per frame: a rebuild's private memory stays some 20 MiB.
constexpr uint32_t kDeltaFrameMax = 16u << 20;

// The largest base: its window (base plus a frame) fits the 1 GiB that a 32-bit libzstd decodes
// (ZSTD_WINDOWLOG_MAX_32), and a view of 512 MiB still finds room in the 2 GiB address space of
// a 32-bit program. A larger file is shipped whole.
constexpr uint32_t kDeltaBaseMax = 512u << 20;

// The compression level of the deltas that patchkit ships, whatever the base's size: zstd's
// strongest without --ultra. Every player downloads the delta; the publisher's minutes are cheap.
constexpr int kDeltaLevel = 19;

// The window log of every frame against a base of baseSize bytes: the smallest power of two
// that holds the base and a whole frame. The decoder refuses a frame that asks for more.
unsigned DeltaWindowLog(uint64_t baseSize);

enum class DeltaStatus {
    kDone,          // the content, exactly contentSize bytes, went to the output
    kDamaged,       // not a delta of this form that makes contentSize bytes against this base
    kBaseTooLarge,  // the base passes kDeltaBaseMax
    kReadFailed,    // a read of the delta fell short (the thread's last error says why)
    kWriteFailed,   // the output refused its bytes
    kNoMemory,      // libzstd could not get its buffers
};

// Takes the rebuilt content in order, in pieces of at most ZSTD_DStreamOutSize() (128 KiB);
// false stops the rebuild with kWriteFailed.
using DeltaOutput = std::function<bool(const uint8_t* bytes, size_t count)>;

// Rebuilds the content that delta makes against base and hands it to output piece by piece;
// never more than contentSize bytes reach the output. Whatever the delta holds ends cleanly:
// kDamaged for frames that are not of the form above (no content size, a frame or a window
// too large, a skippable or legacy frame, a wrong checksum, trailing bytes) or that add up to
// another size. A delta made against another base fails or makes other bytes: the caller
// checks the content's SHA-256 before using it.
//
// The base as bytes already in memory (a mapping), the delta too:
DeltaStatus ApplyDelta(const uint8_t* base, size_t baseSize, const uint8_t* delta, size_t deltaSize,
                       uint32_t contentSize, const DeltaOutput& output);
// The base mapped from its file or pack range (MappedRange), the delta read from its file or
// pack range in pieces: a failed mapping is kReadFailed.
DeltaStatus ApplyDelta(const ContentRef& base, const ContentRef& delta, uint32_t contentSize,
                       const DeltaOutput& output);

// patchkit's side, linked only into it (delta/delta_make.cpp, with libzstd's compressor): the
// delta that makes a target from base, in frames of kDeltaFrameMax bytes of the target.
//
// The frames are independent of each other, so several workers make them at once, each with a
// compressor of its own that references the base where it lies (no copy). A worker reads its
// frame's target bytes in pieces: what a delta costs beyond the base's pages is each worker's
// compressor (libzstd's tables for the window, some 100 to 160 MiB at level 19) and the delta
// made so far.

// Reads count bytes of the target from offset on into bytes; false when the read fails. Called
// from the workers, never two at once.
using DeltaTargetRead = std::function<bool(uint64_t offset, uint8_t* bytes, size_t count)>;
// The bytes of the target compressed so far. Called from MakeDelta's caller's thread at least
// once a second while the delta is made, with the same figure when the workers are still
// indexing the base.
using DeltaProgress = std::function<void(uint64_t targetBytesDone)>;

struct DeltaMaking {
    int level = kDeltaLevel;
    unsigned workers = 1;                // at most one per frame is used
    uint64_t sizeLimit = UINT64_MAX;     // a delta that passes it is given up: kTooLarge
    DeltaProgress progress;              // may be empty
};

enum class MadeDelta {
    kDone,        // *delta holds it
    kTooLarge,    // it passed sizeLimit, or the base passes kDeltaBaseMax, the target 4 GiB
    kReadFailed,  // a read of the target failed (the thread's last error says why)
    kFailed,      // libzstd failed (no memory) or a worker could not be started
};

MadeDelta MakeDelta(const uint8_t* base, size_t baseSize, uint64_t targetSize,
                    const DeltaTargetRead& read, std::string* delta, const DeltaMaking& how);

// The same with the target in memory, by one worker: false when it is not kDone.
bool MakeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize,
               std::string* delta, int level = kDeltaLevel);
