/*
 * Ties the list's delta entries to their guard lines. Names are folded on both sides before they
 * are compared, and a delta into a pack must match on the pack and on the entry within it, a loose
 * one on the file alone.
 */
#include "engine/delta_records.h"

#include "engine/digest_file.h"
#include "engine/list_names.h"
#include "engine/list_walk.h"
#include "engine/update_list.h"
#include "pack/pack_format.h"

const GuardLine* DeltaRecordOf(const std::vector<GuardLine>& guards, const ListEntry& entry) {
    if (!IsDeltaLetter(entry.letter)) return nullptr;
    bool intoPack = entry.letter == kPackDeltaLetter;
    std::string file = WindowsFoldedName(entry.name);
    std::string inPack = intoPack ? FoldedPackName(entry.entry) : std::string();
    for (const GuardLine& guard : guards) {
        // Skips guards of the other kind: a J entry passes over lines with an empty entry, a D
        // entry over lines that name one.
        if (guard.entry.empty() == intoPack || WindowsFoldedName(guard.file) != file) continue;
        if (!intoPack || FoldedPackName(guard.entry) == inPack) return &guard;
    }
    return nullptr;
}

bool NamesADeltaBase(const std::vector<WalkStep>& steps, const std::string& fullPath, const std::string& entry) {
    for (const WalkStep& step : steps) {
        if (!IsDeltaLetter(step.Letter()) || !step.pathFits) continue;
        if (WindowsFoldedName(step.fullPath) != WindowsFoldedName(fullPath)) continue;
        bool intoPack = step.Letter() == kPackDeltaLetter;
        // An empty entry means a loose file, which only a D step can match.
        if (intoPack != !entry.empty()) continue;
        if (!intoPack || FoldedPackName(step.entry->entry) == FoldedPackName(entry)) return true;
    }
    return false;
}

bool HoldsDeltas(const UpdateList& list) {
    for (const ListEntry& entry : list.entries) {
        if (IsDeltaLetter(entry.letter)) return true;
    }
    return false;
}

// A list without deltas passes whatever sumVersion is, even 0.
bool DeltasRecorded(const UpdateList& list, int sumVersion, const std::vector<GuardLine>& guards) {
    for (const ListEntry& entry : list.entries) {
        if (!IsDeltaLetter(entry.letter)) continue;
        if (sumVersion < kDeltaDigestFormat) return false;
        const GuardLine* record = DeltaRecordOf(guards, entry);
        // A destination recorded as absent before the run offers no base to rebuild from.
        if (record == nullptr || record->absentBefore) return false;
    }
    return true;
}
