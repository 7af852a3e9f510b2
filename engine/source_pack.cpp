#include "engine/source_pack.h"

#include <new>

#include "engine/error_prompt.h"
#include "engine/full_path.h"
#include "fileio/content_stream.h"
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

bool SelectReadableSourcePack(RunHost& host, CPackFile** pack, const std::string& path,
                              const std::function<bool()>& beforeAsking) {
    for (;;) {
        SelectSourcePack(pack, path);
        if (!*pack || !FileExists(path.c_str())) return true;
        SetLastSystemError(0);
        (*pack)->FindPosition("");  // loads the index
        if ((*pack)->IsIndexWhole()) return true;
        // The prompt names the error of the load, whatever beforeAsking leaves behind.
        uint32_t error = GetLastSystemError();
        bool ask = !beforeAsking || beforeAsking();
        SetLastSystemError(error);
        if (!ask || !AskRetryAfterFileError(host, path.c_str(), "Update File Access Error")) {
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
    // An entry counts when the apply pass can read its content; one whose content lies outside
    // its pack leaves the loose file of that name to be the source, as it will then.
    CFileHandle own;
    ContentRef content;
    if (sourcePack && sourcePack->LocateEntry(name.c_str(), own, &content)) return true;
    return FileExists(name.c_str());
}

bool HasPackSignatureAt(const std::string& fullPath) {
    uint8_t six[kPackMagicSize] = {};
    CFileHandle file;
    if (file.OpenRead(fullPath.c_str())) file.Read(six, kPackMagicSize);
    return HasPackSignature(six);
}
