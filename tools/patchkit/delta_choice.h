#pragma once
#include <cstdint>
#include <string>

struct ContentRef;
struct DigestLine;

// make --delta: whether a changed file or pack entry ships as a delta against OLD's content
// (platform/delta.h) or whole, as without --delta.

// The zstd level for a delta against a base of baseSize bytes: the strongest where it is
// quick, lower as the base grows, since level 19's match search over a window of tens of MiB
// takes minutes.
int DeltaLevelFor(uint64_t baseSize);

enum class DeltaChoice {
    Delta,  // *delta holds it, and it is clearly smaller than the whole content
    Whole,  // the whole content ships: the delta saves too little, or the base passes kDeltaBaseMax
    Failed, // a content could not be read (mapped), or libzstd failed
};

// The delta that makes target from base, when it is at most three quarters of target's size:
// anything larger saves the player too little for a rebuild that must find the exact base.
DeltaChoice ChooseDelta(const ContentRef& base, const ContentRef& target, std::string* delta);

// The size and SHA-256 of bytes, for the file line of a delta written into the update set.
bool DigestOfDelta(const std::string& bytes, DigestLine* line);
