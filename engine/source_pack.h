#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/list_walk.h"

class CFileHandle;
class CPackFile;
struct ContentRef;

// The source packs of a walk opened without a word to anyone, for checks and the digest list:
// each pack's index is read as pass 1 reads it. A pack that exists but whose index does not
// read whole stops the walk there, where the run asks about it.
class QuietSourcePacks : public SourcePackOpener {
public:
    QuietSourcePacks();
    ~QuietSourcePacks() override;
    bool Open(const UpdateList& list, int index, CPackFile** pack) override;

    // Once Open has stopped the walk: the pack's name as the list gives it, and the error the
    // run's prompt about it shows.
    const std::string& Unreadable() const { return m_unreadable; }
    uint32_t UnreadableError() const { return m_error; }

private:
    std::vector<std::unique_ptr<CPackFile>> m_packs;
    std::string m_unreadable;
    uint32_t m_error = 0;
};

// The content of a step's source as the run finds it: the entry of that name in the source
// pack first, when its content lies inside the pack (read through the pack's own reader), else
// the loose file of that name, opened in own. *fromPack, when given, tells which one it was.
// False when neither gives content.
bool OpenEntrySource(const WalkStep& step, CFileHandle& own, ContentRef* content, bool* fromPack = nullptr);

// Whether the source pack holds the step's source with its content inside the pack: the run
// then reads it there, not from a loose file.
bool SourceInPack(const WalkStep& step);

// Whether the step's source is there, by a look at the pack's index and the name: nothing is
// read.
bool SourceExists(const WalkStep& step);

// The size of the step's source as the apply pass will find it; -1 when there is none.
int64_t SourceSize(const WalkStep& step);

// Whether the file's first six bytes carry the pack signature.
bool HasPackSignatureAt(const std::string& fullPath);
