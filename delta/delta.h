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

// The compression level of the deltas that patchkit ships: zstd's strongest without --ultra.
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

// patchkit's side, linked only into it (delta/delta_make.cpp, with libzstd's compressor):
// the delta that makes target from base, in frames of kDeltaFrameMax bytes of target, at the
// given level. False when the base passes kDeltaBaseMax, the target passes 4 GiB or libzstd
// fails (no memory).
bool MakeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize,
               std::string* delta, int level = kDeltaLevel);
