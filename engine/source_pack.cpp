#include "engine/source_pack.h"

#include <new>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/os_services.h"

void SelectSourcePack(CPackFile** pack, const std::string& path) {
    ReleaseSourcePack(pack);
    *pack = new (std::nothrow) CPackFile(path.c_str());
    if (*pack) (*pack)->KeepReaderOpen();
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
