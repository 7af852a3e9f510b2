#include "engine/source_pack.h"

#include <new>

#include "engine/error_prompt.h"
#include "engine/full_path.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

void SelectSourcePack(CPackFile** pack, const std::string& path) {
    ReleaseSourcePack(pack);
    *pack = new (std::nothrow) CPackFile(path.c_str());
    if (*pack) (*pack)->KeepReaderOpen();
}

bool SelectReadableSourcePack(RunHost& host, CPackFile** pack, const std::string& path) {
    for (;;) {
        SelectSourcePack(pack, path);
        if (!*pack || !FileExists(path.c_str())) return true;
        SetLastSystemError(0);
        (*pack)->FindPosition("");  // loads the index
        if ((*pack)->IsIndexWhole()) return true;
        if (!AskRetryAfterFileError(host, path.c_str(), "Update File Access Error")) {
            ReleaseSourcePack(pack);
            return false;
        }
    }
}

void ReleaseSourcePack(CPackFile** pack) {
    delete *pack;
    *pack = nullptr;
}

bool SourceExists(CPackFile* sourcePack, const std::string& name) {
    // An index was loaded only from a pack that opened.
    if (sourcePack && sourcePack->FindPosition(name.c_str()) >= 0) return true;
    return FileExists(name.c_str());
}

bool HasPackSignatureAt(const std::string& fullPath) {
    uint8_t six[kPackMagicSize] = {};
    CFileHandle file;
    if (file.OpenRead(fullPath.c_str())) file.Read(six, kPackMagicSize);
    return HasPackSignature(six);
}

bool UpdatePackEntryWithRetry(RunHost& host, PackUpdates& packs, const std::string& installFolder,
                              const std::string& pack, const std::string& source, const std::string& entry,
                              uint32_t laterEntries) {
    return RetryUntilDone(host, "Update File Access Error", [&](std::string* fullPath) {
        if (!BuildFullPath(installFolder, pack, fullPath)) return false;
        // A pack installed from read-only media keeps its attribute; R clears it too.
        ClearFileAttributes(fullPath->c_str());
        SetLastSystemError(0);
        return packs.Update(fullPath->c_str(), source.c_str(), entry.c_str(), laterEntries);
    });
}
