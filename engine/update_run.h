#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pack/pack_growth.h"
#include "engine/write_plan.h"

class RunHost;
struct UpdateList;
struct GuardLine;

// The update run of Update.exe and of patchkit apply, in two halves.
//
// UpdateRun::Plan decides everything before the first write, in this order, and writes nothing:
//   1. the set's check: "UpDate.sum" and "UpDate.sig" read and checked, the list read through
//      its held handle and checked against the sum;
//   2. the list parsed, and every delta's record found in "UpDate.sum";
//   3. sources (pass 1): the walk of the list, P entries opening their source packs, every
//      source of C, R, I, D and J found, held and hashed against "UpDate.sum";
//   4. destinations (pass 2): every destination of R, I, D and J there, while the checks are on;
//   5. packs, the guard and the write decisions (pass 3), entry by entry in list order: each
//      destination pack of I and J carries the pack signature and a sound index, the guard's
//      lines of the entry's destination hold the version the set was made from or the one it
//      brings, and whether and how the entry writes is decided by the writer's own equality;
//      then the guard's lines that no entry reached, in a fixed order;
//   6. the check before the first write: each destination opened as its writer opens it, packs
//      and their growth, free space (engine/destination_preflight.h).
// Its result is a value: a stop (the message, the entry, the kind) or the write of each entry.
// The prompts it meets go through the host: the dialog asks the player; patchkit check records
// the prompt and answers Cancel, so that what check shows is this plan.
//
// UpdateRun::Run makes the plan and, unless it stops, executes it (pass 4): the entries in list
// order, I entries gathered into batches per pack and committed, Retry/Cancel on each file
// error, the pause and the stop button at each entry head; then the closing message.

// Where the plan stops, with nothing written.
struct PlannedStop {
    enum Kind {
        SetRefused,          // the set's own check, the list's, or the product
        ListRefused,         // the list does not parse
        DeltaUnrecorded,     // a D or J entry without its record in "UpDate.sum"
        SourceMissing,       // a source that is neither in the source pack nor a file
        Prompt,              // a prompt answered Cancel (the host has its text)
        DestinationMissing,  // pass 2
        DamagedPack,         // pass 3, or a pack found damaged before the first write
        OtherVersion,        // the guard
        EarlierSetMissing,   // the guard: a split set run before the set ahead of it
        WrongBase,           // a delta whose base an earlier entry takes away
        PackTooLarge,        // a pack would pass its offset limit
        ShortOfSpace,        // the install volume lacks room
    };
    Kind kind = SetRefused;
    std::string text;       // the run's stop message
    int entry = -1;         // the entry it stops at; -1 for the set or the list as a whole
    std::string file;       // the file concerned: a full path, or a name in the set
    bool pathFits = true;   // DestinationMissing, DamagedPack: false when file passes the path buffer
    std::string packEntry;  // OtherVersion, WrongBase: the pack's entry, if any
    std::string sourcePack;  // SourceMissing: the source pack it was looked for in, if any
    std::string earlierSet;  // EarlierSetMissing: the set to run first, as the set names it
    uint64_t shortBy = 0;   // ShortOfSpace: the bytes missing
};

struct RunPlan {
    bool stops = false;
    PlannedStop stop;
    // Per entry of the list, as far as the plan went (Nothing for the rest).
    std::vector<PlannedWrite> writes;
    // By full path, each pack that the run appends to as it is, and by how much.
    std::map<std::string, PackGrowth> packGrowth;
    bool WritesAnything() const;
};

class UpdateRun {
public:
    explicit UpdateRun(RunHost& host);
    ~UpdateRun();
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // The plan, made once. sourcesOnly: steps 1 to 3 only, for a set looked at without an
    // install folder.
    const RunPlan& Plan(bool sourcesOnly = false);
    // The whole run: 1 when it closed with the closing message, 0 when it stopped. Whatever
    // escapes it (memory running out on a hostile file) ends as a stop, never with a crash.
    uint32_t Run();

    // What the plan read: the list (empty before step 2), "UpDate.sum"'s format (0 without one),
    // each entry's delta record (null but for D and J), and the size of each entry's source in
    // the set as pass 1 found it (-1 for none; a delta's own size for D and J).
    const UpdateList& List() const;
    int SumFormat() const;
    const GuardLine* DeltaRecord(int entry) const;
    int64_t SourceSize(int entry) const;

private:
    class Passes;
    std::unique_ptr<Passes> m_passes;
};
