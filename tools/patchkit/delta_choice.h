#pragma once
#include <cstdint>
#include <string>

#include "delta/delta.h"

struct DigestLine;
struct GuardLine;

// make --delta: whether a changed file or pack entry ships as a delta against OLD's content
// (delta/delta.h) or whole, as without --delta.

// The workers that make a delta's frames at once, at most: one per core, and four at most, so
// that a delta costs at most four compressors' tables (README, make --delta).
constexpr unsigned kDeltaWorkersMax = 4;

enum class DeltaChoice {
    Delta,  // *delta holds it, and it is clearly smaller than the whole content
    Whole,  // the whole content ships: the delta saves too little, or the base passes kDeltaBaseMax
    Failed, // a content could not be read (mapped), or libzstd failed
};

// The delta that makes target from base, when it is at most three quarters of target's size:
// anything larger saves the player too little for a rebuild that must find the exact base.
// progress, when given, is told the bytes of target compressed so far, at least once a second.
DeltaChoice ChooseDelta(const ContentRef& base, const ContentRef& target, std::string* delta,
                        const DeltaProgress& progress = nullptr);

enum class DeltaCheck {
    Same,            // the delta makes NEW's content from OLD's, both as guard records them
    BaseDiffers,     // the base is no longer OLD's content as guard records it
    ContentDiffers,  // the delta makes other bytes: it was made from another content
    Failed,          // the base could not be mapped, or libzstd had no memory
};

// Rebuilds the content from delta against base, as the player's run will, and holds it to what
// "UpDate.sum" records: base to guard's OLD content (hashed before the rebuild and again after
// it, so the rebuild read those very bytes), the rebuilt bytes to guard's NEW content. A delta
// ships only when this says Same: a file that changed between the read that hashed it and the
// read that made the delta gives a delta of another content.
DeltaCheck CheckDelta(const ContentRef& base, const std::string& delta, const GuardLine& guard);

// The size and SHA-256 of bytes, for the file line of a delta written into the update set.
bool DigestOfDelta(const std::string& bytes, DigestLine* line);
