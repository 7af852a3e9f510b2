#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/list_walk.h"

class CFileHandle;
class PackUpdates;
struct GuardLine;
struct ContentRef;

// The content of a step's source as the apply pass will read it (in own, or in a file that the
// caller holds); false when there is none.
using SourceOpener = std::function<bool(const WalkStep& step, CFileHandle& own, ContentRef* content)>;
// The record of a D or J step's delta (engine/delta_records.h), or null.
using DeltaRecordLookup = std::function<const GuardLine*(const WalkStep& step)>;

// Whether the apply pass will write each entry of the walked list (steps, one per entry): decided once, before the first
// write, by the equality that the apply pass itself uses, in list order, so that an entry sees
// what the entries before it will have written. A C or R entry writes unless its destination
// holds the source's bytes; an I entry writes unless the pack's entry holds them, or the pack
// lacks the entry and the source is empty. A D or J entry writes unless its destination holds
// the content its delta makes (its record's new size and SHA-256): a delta is never compared
// with the bytes it rebuilds. After an earlier entry into the same destination, a delta is
// judged by what that entry leaves, where its digest can be had. A pack that an earlier entry writes whole is judged as that
// entry leaves it; a whole write after entries put into the same file always writes. Entries
// of other letters write nothing. Whatever
// cannot be read (a destination held by another program, a damaged pack) counts as written:
// the check before the first write then asks about it.
//
// Destinations are only read here, sharing reading and writing, so that a running game keeps
// its handles; each pack is opened once for all of its entries.
// wrongBase: WritePlan::WrongBase.
std::vector<bool> DecideWrites(PackUpdates& packs, const std::vector<WalkStep>& steps, const SourceOpener& openSource,
                               const DeltaRecordLookup& deltaRecord = nullptr, int* wrongBase = nullptr);

// What the apply pass does with one entry, as decided before the first write: nothing (a letter
// that writes nothing), leaves it (its destination holds the content already), creates or
// replaces a loose file, adds an entry to a pack or points the pack's entry at new content, or
// rebuilds the content from a delta.
enum class PlannedWrite { Nothing, Identical, Create, Replace, Add, Repoint, Delta };
inline bool Writes(PlannedWrite write) { return write != PlannedWrite::Nothing && write != PlannedWrite::Identical; }

// The same decisions one step at a time, each entry once and in list order, so that the run
// can make them while its bar moves over the entries. compared hears the part of the entry's
// bytes compared so far. Destinations stay open for reading until the plan is destroyed.
class WritePlan {
public:
    WritePlan(PackUpdates& packs, const SourceOpener& openSource, const DeltaRecordLookup& deltaRecord = nullptr);
    ~WritePlan();
    PlannedWrite Decide(const WalkStep& step, const std::function<void(double part)>& compared = nullptr);
    bool Writes(const WalkStep& step, const std::function<void(double part)>& compared = nullptr) {
        return ::Writes(Decide(step, compared));
    }
    // The first D or J entry decided so far whose destination an earlier entry leaves holding
    // neither the delta's base nor what it makes: its rebuild cannot make its record's content,
    // and the run stops before the first write. -1 when there is none.
    int WrongBase() const;

private:
    struct Planner;
    std::unique_ptr<Planner> m_planner;
};
