#pragma once
#include <string>
#include <vector>

struct GuardLine;
struct ListEntry;
struct UpdateList;
struct WalkStep;

// What "UpDate.sum" (format 3) records of each delta of the list (a D or J entry): the guard
// line of its destination, whose old size and SHA-256 are the base the delta needs (so never
// "- -") and whose new ones are the content it makes. The delta's own bytes are covered as
// every file that the run reads is: by the file line of the loose file or source pack that
// holds it.

// The guard line that records entry's delta, or null when there is none: the loose file of a
// D entry, the pack and entry of a J entry, compared as the guard compares them.
const GuardLine* DeltaRecordOf(const std::vector<GuardLine>& guards, const ListEntry& entry);

// Whether the list holds a D or J entry.
bool HoldsDeltas(const UpdateList& list);

// Whether every delta of list is recorded: "UpDate.sum" of format 3 or later (sumVersion; 0
// when the set has none) with a guard line that gives its base. A list with deltas that is
// not so recorded is refused as a damaged update set, before any change.
bool DeltasRecorded(const UpdateList& list, int sumVersion, const std::vector<GuardLine>& guards);

// Whether the destination that the guard found holding another content (fullPath, and entry
// for a pack's entry) is the base of a D or J step of steps: the run then stops with the text
// for a base that is not the expected one.
bool NamesADeltaBase(const std::vector<WalkStep>& steps, const std::string& fullPath, const std::string& entry);
