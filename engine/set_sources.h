#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/list_walk.h"
#include "fileio/content_stream.h"

class CFileHandle;
class CPackFile;
class RunHost;
class UpdateSetCheck;

// Where an entry's content comes from, decided once in pass 1 and used as it stands by
// everything after: a run of bytes in a file of the update set that has been held, open for
// reading, since it was checked.
struct EntrySource {
    ContentRef content;
    bool fromPack = false;  // an entry of the source pack, not a loose file
    std::string setFile;    // the file of the set it lies in, as the list names it
};

// Pass 1's sources of the update set, along the list's walk: the walk's P entries open their
// source packs here; a C, R or I entry takes its source from that pack when the pack holds the
// name with content inside the file, else from the loose file of that name. Every file is
// opened once, through the set check, which holds and checks it. A source pack missing now
// stays missing for the run.
class SetSources : public SourcePackOpener {
public:
    enum class Outcome { Found, Missing, Failed, Cancelled };

    SetSources(RunHost& host, UpdateSetCheck& check) : m_host(host), m_check(check) {}
    ~SetSources() override;
    SetSources(const SetSources&) = delete;
    SetSources& operator=(const SetSources&) = delete;

    // The walk's opener, for the P entry at index. A pack that exists but cannot be read whole
    // (another program holds it, read errors) gets a Retry/Cancel prompt naming it, so that its
    // entries never fall back to loose files of the same names. The sources of the entries after
    // it that lie in this pack get digests of their own where copies need checking. PackOutcome
    // then tells Found (also for a P without a file), Failed (a check before it, or its own,
    // failed) or Cancelled; only Found lets the walk go on.
    bool Open(const UpdateList& list, int index, CPackFile** pack) override;
    Outcome PackOutcome() const { return m_packOutcome; }
    // A C, R or I entry's source. A loose file that exists but does not open, or is 4 GiB or
    // larger, gets the entry kind's Retry/Cancel prompt. Found fills *source.
    Outcome Find(const WalkStep& step, EntrySource* source);

private:
    Outcome SelectPack(const UpdateList& list, int index);
    // Waits for the checks so far and, when they passed, asks Retry/Cancel about path with the
    // error that was left: Found for Retry.
    Outcome AskAfterChecks(const std::string& path, const char* caption, uint32_t error);

    RunHost& m_host;
    UpdateSetCheck& m_check;
    std::map<const CFileHandle*, std::unique_ptr<CPackFile>> m_packs;  // by the held file
    CPackFile* m_current = nullptr;
    Outcome m_packOutcome = Outcome::Found;
};
