#include "engine/source_pack.h"

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

QuietSourcePacks::QuietSourcePacks() = default;
QuietSourcePacks::~QuietSourcePacks() = default;

bool QuietSourcePacks::Open(const UpdateList& list, int index, CPackFile** pack) {
    const std::string& name = list[index].name;
    *pack = nullptr;
    // A P entry that names no file makes the run read loose files.
    if (name.empty() || !FileExists(name.c_str())) return true;
    SetLastSystemError(0);
    std::unique_ptr<CPackFile> opened(new CPackFile(name.c_str()));
    opened->KeepReaderOpen();
    opened->FindPosition("");  // loads the index
    if (!opened->IsIndexWhole()) {
        m_unreadable = name;
        m_error = GetLastSystemError();
        return false;
    }
    *pack = opened.get();
    m_packs.push_back(std::move(opened));
    return true;
}

namespace {

// The source pack's entry of the step's source, when its content lies inside the pack: an
// entry whose content lies outside leaves the loose file of that name to be the source.
bool LocateInSourcePack(const WalkStep& step, CFileHandle& own, ContentRef* content) {
    return step.sourcePack && step.sourcePack->LocateEntry(step.entry->SourceName().c_str(), own, content);
}

}  // namespace

bool SourceInPack(const WalkStep& step) {
    CFileHandle own;
    ContentRef content;
    return LocateInSourcePack(step, own, &content);
}

bool OpenEntrySource(const WalkStep& step, CFileHandle& own, ContentRef* content, bool* fromPack) {
    bool inPack = LocateInSourcePack(step, own, content);
    if (fromPack) *fromPack = inPack;
    return inPack || OpenContent(step.entry->SourceName().c_str(), own, content);
}

bool SourceExists(const WalkStep& step) {
    CFileHandle own;
    ContentRef content;
    return LocateInSourcePack(step, own, &content) || FileExists(step.entry->SourceName().c_str());
}

int64_t SourceSize(const WalkStep& step) {
    CFileHandle own;
    ContentRef content;
    if (LocateInSourcePack(step, own, &content)) return content.size;
    // A look at the name, not an open: pass 1 does this for every source of the list.
    return FileSizeOf(step.entry->SourceName().c_str());
}

bool HasPackSignatureAt(const std::string& fullPath) {
    uint8_t six[kPackMagicSize] = {};
    CFileHandle file;
    if (file.OpenRead(fullPath.c_str())) file.Read(six, kPackMagicSize);
    return HasPackSignature(six);
}
