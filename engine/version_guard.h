#pragma once
#include <string>
#include <vector>

struct GuardLine;
class PackUpdates;
class RunHost;

// The guard of an update set ("UpDate.sum" format 2), between pass 3 and the check before the
// first write: every destination that the set replaces must hold the content the set was made
// from or, after an earlier run, already the content it brings. Anything else (another version
// of the game, a file or pack entry that is missing) stops the run before any change. A file
// that another program holds gets the Retry/Cancel prompt of its kind, as the apply pass would.
struct GuardCheck {
    enum Outcome { Passed, Cancelled, OtherVersion };
    Outcome outcome = Passed;
    std::string file;   // OtherVersion: the destination's full path, the pack's for an entry
    std::string entry;  // OtherVersion: the pack's entry; empty for a loose file
};

// Loose files are hashed through their own handles; pack entries through the index that packs
// loaded (the one the apply pass will use) and the pack's file.
GuardCheck CheckVersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                             const std::vector<GuardLine>& guards);

// The stop text for an outcome other than Passed. baseOfDelta: the destination is the base of
// a delta (a D or J entry): then its content is a damaged or altered copy of the version the
// set expects, which a repair or a new install puts right.
std::string GuardStopText(const GuardCheck& check, bool baseOfDelta = false);
