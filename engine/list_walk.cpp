/*
 * Steps through the list one entry at a time; the check switch and the selected pack carry over
 * from step to step, so each step depends on those before it.
 */
#include "engine/list_walk.h"

#include "engine/full_path.h"
#include "platform/last_error.h"

bool WalkStep::Destination(std::string* full) const {
    *full = fullPath;
    if (!pathFits) SetLastSystemError(ERROR_FILENAME_EXCED_RANGE);
    return pathFits;
}

bool ListWalk::Next(WalkStep* step) {
    if (m_bStopped || m_next >= m_list.Count()) return false;
    // Advanced before the pack is opened, so that StoppedAt (m_next - 1) gives the P entry that
    // stopped the walk.
    int index = m_next++;
    const ListEntry& entry = m_list[index];
    if (entry.letter == 'E') m_checking = true;
    if (entry.letter == 'N') m_checking = false;
    if (entry.letter == 'P') {
        m_sourcePack = nullptr;
        if (!m_packs.Open(m_list, index, &m_sourcePack)) {
            m_bStopped = true;
            return false;
        }
    }
    *step = WalkStep();
    step->index = index;
    step->entry = &entry;
    step->checking = m_checking;
    step->sourcePack = m_sourcePack;
    // Other letters keep an empty fullPath and pathFits false, so Destination on them fails as if
    // the path were too long.
    if (entry.letter == 'C' || entry.letter == 'R' || entry.letter == 'I' || IsDeltaLetter(entry.letter)) {
        uint32_t error = GetLastSystemError();
        step->pathFits = BuildFullPath(m_folder, entry.name, &step->fullPath);
        SetLastSystemError(error);  // the walk leaves the error as the caller had it
    }
    return true;
}
