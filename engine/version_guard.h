#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileio/file_handle.h"

struct GuardLine;
class CPackFile;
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

// A destination pack, loaded once for all of its guarded entries.
struct GuardedPack {
    CPackFile* index = nullptr;
    int64_t length = 0;
    CFileHandle file;
};

// The guard's lines checked one destination at a time, so that the run can check them as pass 3
// goes over the entries that write there (its bar moving while large files are hashed), and the
// lines no entry reached afterwards. Each line is checked once. Loose files are hashed through
// their own handles; pack entries through the index that packs loaded (the one the apply pass
// will use) and the pack's file, which stays open for reading until the guard is destroyed.
class VersionGuard {
public:
    // isDeltaBase tells the lines that record a D entry's base: a leftover marker of a write in
    // place (engine/loose_file.h) never vouches for those, since a delta rebuilds only from the
    // recorded base and a file half written over is none.
    using DeltaBaseTest = std::function<bool(const GuardLine&)>;
    VersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                 const std::vector<GuardLine>& guards, DeltaBaseTest isDeltaBase = nullptr);
    ~VersionGuard();
    // The lines of the loose file fullPath (entry empty) or of the pack fullPath's entry.
    GuardCheck CheckFor(const std::string& fullPath, const std::string& entry,
                        const std::function<void(double part)>& hashed);
    GuardCheck CheckRest();

private:
    struct Line {
        const GuardLine* guard;
        std::string full;
        bool pathFits;
        bool checked;
    };
    static std::string KeyOf(const std::string& fullPath, const std::string& entry);
    GuardCheck Check(Line& line, const std::function<void(double part)>& hashed);

    RunHost& m_host;
    PackUpdates& m_packs;
    DeltaBaseTest m_isDeltaBase;
    std::vector<Line> m_lines;
    // The lines of each destination (KeyOf), in their order: a set of thousands of entries looks
    // its lines up once per entry, never by going over all of them.
    std::map<std::string, std::vector<size_t>> m_linesOf;
    std::map<std::string, std::unique_ptr<GuardedPack>> m_loaded;  // by full path
};

// Every line at once, as patchkit check does.
GuardCheck CheckVersionGuard(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                             const std::vector<GuardLine>& guards,
                             VersionGuard::DeltaBaseTest isDeltaBase = nullptr);

// The stop text for an outcome other than Passed. baseOfDelta: the destination is the base of
// a delta (a D or J entry): then its content is a damaged or altered copy of the version the
// set expects, which a repair or a new install puts right.
std::string GuardStopText(const GuardCheck& check, bool baseOfDelta = false);
