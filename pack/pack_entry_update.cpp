#include "pack/pack_entry_update.h"

#include <cstring>
#include <memory>

#include "fileio/file_handle.h"
#include "fileio/whole_file.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"

CPackFile* g_pSourcePack = nullptr;
uint32_t g_nUpdatedCount = 0;

namespace {

bool ReadNewContent(const char* sourceName, FileContent* content) {
    if (g_pSourcePack && g_pSourcePack->ReadEntry(sourceName, &content->bytes, &content->size))
        return true;
    return ReadWholeFile(sourceName, content);
}

// With the run's checks switched off (N) the destination may be any file: nothing is written
// into one that does not carry the pack signature.
bool OpenPackForWriting(CFileHandle& file, const char* packPath) {
    if (!file.OpenWrite(packPath)) return false;
    uint8_t six[kPackMagicSize] = {};
    if (!file.Seek(0, FILE_BEGIN) || file.Read(six, kPackMagicSize) != kPackMagicSize ||
        !HasPackSignature(six)) {
        SetLastSystemError(ERROR_BAD_FORMAT);
        return false;
    }
    return true;
}

// Appends the bytes at the end of the file; false unless every byte was written.
bool Append(CFileHandle& file, const void* bytes, uint32_t size, int64_t* at) {
    *at = file.Seek(0, FILE_END) ? file.GetPosition() : -1;
    return *at >= 0 && file.Write(bytes, size) == size;
}

bool Repoint(CPackFile& pack, const char* packPath, const char* entryName, const FileContent& content) {
    CFileHandle file;
    int64_t dataAt;
    if (!OpenPackForWriting(file, packPath) || !Append(file, content.bytes.get(), content.size, &dataAt))
        return false;
    file.Close();
    return pack.SetEntryData(entryName, dataAt, content.size);
}

bool Add(CPackFile& pack, const char* packPath, const char* entryName, const FileContent& content) {
    uint32_t nameSize = static_cast<uint32_t>(std::strlen(entryName)) + 1;
    CFileHandle file;
    if (!OpenPackForWriting(file, packPath)) return false;
    int64_t nameAt;
    int64_t dataAt;
    if (!Append(file, entryName, nameSize, &nameAt) ||
        !Append(file, content.bytes.get(), content.size, &dataAt))
        return false;
    file.Close();
    return pack.AddEntry(nameAt, nameSize, dataAt, content.size);
}

}  // namespace

bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName) {
    CPackFile pack(packPath);
    {
        // A pack that is not there is never created by the opens for writing below.
        CFileHandle probe;
        if (!probe.OpenRead(packPath)) return false;
    }

    FileContent current;
    bool present = pack.ReadEntry(entryName, &current.bytes, &current.size);
    // A record whose content cannot be read still exists: it is repointed, never duplicated.
    if (!present) present = pack.ReadEntry(entryName, nullptr, nullptr);

    FileContent incoming;
    if (!ReadNewContent(sourceName, &incoming)) return false;

    bool currentReadable = current.bytes != nullptr;
    if ((currentReadable || !present) && current.EqualTo(incoming)) return true;

    bool written = present ? Repoint(pack, packPath, entryName, incoming)
                           : Add(pack, packPath, entryName, incoming);
    if (written) ++g_nUpdatedCount;
    return written;
}
