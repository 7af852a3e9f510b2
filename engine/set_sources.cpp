#include "engine/set_sources.h"

#include "engine/stop_text.h"

#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/update_set_check.h"
#include "fileio/file_handle.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {
}  // namespace

SetSources::~SetSources() = default;

SetSources::Outcome SetSources::AskAfterChecks(const std::string& path, const char* caption, uint32_t error) {
    // A file checked before that fails is named rather than this one prompted about.
    if (!m_check.Settle()) return Outcome::Failed;
    SetLastSystemError(error);
    return AskRetryAfterFileError(m_host, path.c_str(), caption) ? Outcome::Found : Outcome::Cancelled;
}

SetSources::Outcome SetSources::SelectPack(const UpdateList& list, int index) {
    const std::string& name = list[index].name;
    m_current = nullptr;
    // A P entry that names no file makes the run read nothing.
    if (name.empty() || !FileExists(name.c_str())) return Outcome::Found;
    for (;;) {
        SetLastSystemError(0);
        CFileHandle* held = m_check.Hold(name);
        if (held) {
            std::unique_ptr<CPackFile>& pack = m_packs[held];
            // The index is read before the file's check is queued: nobody reads a held file
            // while it is being hashed. A pack selected twice is read once.
            if (!pack) {
                pack.reset(new CPackFile(name.c_str()));
                pack->ReadThrough(held);
                pack->FindPosition("");  // loads the index
            }
            uint32_t error = GetLastSystemError();
            std::vector<RangeDigest> ranges;
            if (m_check.CopiesNeedChecking() && pack->IsIndexWhole()) {
                for (int later = index + 1; later < list.Count(); ++later) {
                    const std::string& source = list[later].SourceName();
                    ContentRef content;
                    CFileHandle unused;
                    if (!source.empty() && pack->LocateEntry(source.c_str(), unused, &content))
                        ranges.push_back(RangeDigest{content.offset, content.size, {}});
                }
            }
            if (!m_check.Check(name, held, std::move(ranges))) return Outcome::Failed;
            if (pack->IsIndexWhole()) {
                m_current = pack.get();
                return Outcome::Found;
            }
            m_packs.erase(held);  // a Retry reads the index again
            Outcome answer = AskAfterChecks(name, kPackErrorCaption, error);
            if (answer != Outcome::Found) return answer;
            continue;
        }
        Outcome answer = AskAfterChecks(name, kPackErrorCaption, GetLastSystemError());
        if (answer != Outcome::Found) return answer;
    }
}

bool SetSources::Open(const UpdateList& list, int index, CPackFile** pack) {
    m_packOutcome = SelectPack(list, index);
    *pack = m_current;
    return m_packOutcome == Outcome::Found;
}

SetSources::Outcome SetSources::Find(const WalkStep& step, EntrySource* source) {
    char letter = step.Letter();
    const std::string& name = step.entry->SourceName();
    if (step.sourcePack) {
        CFileHandle unused;
        // The pack's own reader, the held file: LocateEntry opens nothing.
        if (step.sourcePack->LocateEntry(name.c_str(), unused, &source->content)) {
            source->fromPack = true;
            source->setFile = step.sourcePack->GetPath();
            return Outcome::Found;
        }
    }
    // A plain name is opened at once, the open answering that the file is there. Any other
    // name, and one that does not open, is first looked for, so that a missing file is told
    // from one that is there but cannot be read.
    // The first open's error is the first prompt's: a file held by another program is waited
    // for once, not once more after the look.
    bool opened = NamesOneFile(name.c_str());
    SetLastSystemError(0);
    CFileHandle* held = opened ? m_check.Hold(name, true) : nullptr;
    uint32_t error = GetLastSystemError();
    if (!held && !FileExists(name.c_str())) return Outcome::Missing;
    for (;;) {
        if (!held && !opened) {
            SetLastSystemError(0);
            held = m_check.Hold(name, true);
            error = GetLastSystemError();
        }
        opened = false;
        if (held) {
            int64_t length = m_check.LengthAtOpen(held);
            // Lengths are 32-bit: a file of 4 GiB or more is refused, never cut short.
            if (length >= 0 && length <= int64_t{UINT32_MAX}) {
                source->content = ContentRef{held, 0, uint32_t(length)};
                source->fromPack = false;
                source->setFile = name;
                return m_check.Check(name, held) ? Outcome::Found : Outcome::Failed;
            }
            error = length < 0 ? error : ERROR_FILE_TOO_LARGE;
        }
        Outcome answer = AskAfterChecks(name, KindOf(letter) == 'I' ? kPackErrorCaption : kLooseErrorCaption, error);
        if (answer != Outcome::Found) return answer;
        held = nullptr;
    }
}
