#pragma once
#include <string>

#include "engine/update_list.h"

class CPackFile;

// How a walk opens the source pack that a P entry names. The run's pass 1 holds, checks and,
// where it cannot be read, asks about it (engine/set_sources.h); checks and the digest list
// open it silently (engine/source_pack.h).
class SourcePackOpener {
public:
    virtual ~SourcePackOpener() = default;
    // The source pack that entry index of list (a P entry) selects, in *pack: null when the entry
    // names no file, so that the loose files serve. The pack stays the opener's and open while the
    // opener lives. False stops the walk at this entry: the run stops there.
    virtual bool Open(const UpdateList& list, int index, CPackFile** pack) = 0;
};

// One entry as the walk reaches it.
struct WalkStep {
    int index = 0;
    const ListEntry* entry = nullptr;
    // The check switch at this entry: on at the start, E sets it, N clears it. Passes 2 and 3
    // look at the destinations of the entries where it is on.
    bool checking = true;
    // The source pack that the last P entry before it selected; null for none.
    CPackFile* sourcePack = nullptr;
    // C, R, I, D, J: the destination (the file, the pack) below the install folder. When it would pass
    // the path buffer, pathFits is false and fullPath holds the whole text.
    std::string fullPath;
    bool pathFits = false;

    char Letter() const { return entry->letter; }
    // fullPath, or false with the last error ERROR_FILENAME_EXCED_RANGE when it does not fit,
    // as the writers meet it.
    bool Destination(std::string* full) const;
};

// The one walk over the list, in list order, used by every pass of the run, the check before
// the first write, patchkit check and the digest list: each entry with its index, the check
// switch, the source pack and its destination's full path.
class ListWalk {
public:
    ListWalk(const UpdateList& list, const std::string& installFolder, SourcePackOpener& packs)
        : m_list(list), m_folder(installFolder), m_packs(packs) {}

    // The next entry; false at the end of the list, or when the pack of a P entry stops the walk
    // (Stopped, at that entry's index StoppedAt).
    bool Next(WalkStep* step);
    bool Stopped() const { return m_bStopped; }
    int StoppedAt() const { return m_next - 1; }

private:
    const UpdateList& m_list;
    std::string m_folder;
    SourcePackOpener& m_packs;
    int m_next = 0;
    bool m_checking = true;
    CPackFile* m_sourcePack = nullptr;
    bool m_bStopped = false;
};
