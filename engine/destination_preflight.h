#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pack/pack_growth.h"
#include "engine/write_plan.h"

class CFileHandle;
class CPackFile;
struct ContentRef;
class PackUpdates;
class RunHost;

// Pass 3 for one destination pack while the checks are on: the signature, then header and
// index with the loader's own bounds. The load is kept in packs for the apply pass. A pack that
// another program holds is not judged here: the destination check before the apply pass asks.
enum class PackCheck { Sound, Damaged, Held };
PackCheck CheckDestinationPack(PackUpdates& packs, const std::string& fullPath);

// The key of a destination pack for state kept per pack: the file's identity, so that two
// spellings of one pack are one; the path with ASCII letters folded when it cannot be had.
std::string PackKeyOf(const std::string& fullPath);

// PackKeyOf for the entries of one list, looked at once per spelling before the apply pass.
class PackKeys {
public:
    const std::string& Of(const std::string& fullPath);

private:
    std::map<std::string, std::string> m_bySpelling;
};

// What the destination check before the apply pass found.
struct Preflight {
    enum Outcome { Ready, Cancelled, Damaged, PackTooLarge, ShortOfSpace };
    Outcome outcome = Ready;
    std::vector<bool> writes;  // per entry: whether the apply pass writes it (DecideWrites)
    int entry = -1;        // Cancelled: the entry whose prompt it was; -1 for none
    std::string pack;      // PackTooLarge: the pack's full path
    uint64_t shortBy = 0;  // ShortOfSpace: bytes that are missing
    // By full path, each pack that the apply pass writes into as it is: what the run appends and
    // what it leaves referenced by nothing (a pack it rewrites compactly first is not listed).
    std::map<std::string, PackGrowth> packGrowth;
};

// Between pass 3 and the apply pass, on the walked list (steps, one per entry):
// - which entries the apply pass writes is decided (DecideWrites, in writes), unless the
//   caller made the decisions already (decided);
// - exactly the destinations of those are opened once as the apply pass opens them (R, the
//   packs of I, C over a file); a C that creates its file needs its folder and no folder of its
//   name; a full path too long is refused as the apply pass refuses it. What does not open gets
//   the entry kind's Retry/Cancel prompt with the writer's error, Cancel ends with Cancelled;
// - the pack that an I entry puts its source into must be one: where an earlier entry writes
//   the file whole, that entry's source is read as a pack; with the checks off, the pack as it
//   is. No signature and an index that does not lie whole inside the file get the prompts that
//   the apply pass would show (ERROR_BAD_FORMAT, ERROR_INVALID_DATA);
// - a pack that was held in pass 3 (heldPacks, full paths) is checked once it opens;
// - each pack's growth is added up, and a pack that would pass its offset limit ends with
//   PackTooLarge;
// - new C files, growth of C and R files and of packs are compared, in each volume's allocation
//   units, with the free space of the volume that each destination really lies on.
// writingMarkers: a loose file written in place gets the marker of that write beside it while it
// is written (engine/loose_file.h), whose name is looked at too.
// checkedCopies: loose files are written through a checked copy beside them (engine/loose_file.h),
// whose name is looked at too and whose whole size counts.
// sourceSizes: the size of each entry's source, as pass 1 found it (-1 for none); openSource
// gives the content of a step's source as the apply pass will read it (in own, or in a file
// that the caller holds), false when there is none.
Preflight CheckBeforeApplying(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                              const std::vector<WalkStep>& steps, const std::vector<int64_t>& sourceSizes,
                              const SourceOpener& openSource, const std::set<std::string>& heldPacks,
                              bool checkedCopies = false, const std::vector<bool>* decided = nullptr,
                              bool writingMarkers = false);

// The stop text for an outcome other than Ready and Cancelled.
std::string PreflightStopText(const Preflight& preflight);
