#include "engine/loose_file.h"

#include "engine/error_prompt.h"
#include "engine/full_path.h"
#include "engine/install_record.h"
#include "engine/source_pack.h"
#include "fileio/whole_file.h"
#include "pack/pack_entry_update.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {

constexpr char kCaption[] = "Copy File Access Error";

// Writes the source over the destination. A write that stops short (a full disk) puts back
// what was there, or removes the new file, so that no cut file stays behind; the write's error
// stays for the prompt. *opened tells whether the destination opened for writing at all.
bool WriteOver(const std::string& fullPath, const FileContent& source, bool existed,
               const FileContent& previous, bool* opened) {
    uint32_t written = 0;
    *opened = WriteWholeFile(fullPath.c_str(), source.bytes.get(), source.size, &written);
    if (!*opened) return false;
    if (written == source.size) return true;
    uint32_t error = GetLastSystemError();
    if (error == 0) error = ERROR_DISK_FULL;
    if (existed) {
        WriteWholeFile(fullPath.c_str(), previous.bytes.get(), previous.size, &written);
    } else {
        RemoveFile(fullPath.c_str());
    }
    SetLastSystemError(error);
    return false;
}

bool CopyAttempt(const std::string& folder, const std::string& name, std::string* fullPath) {
    if (!BuildFullPath(folder, name, fullPath)) return false;
    SetLastSystemError(0);
    FileContent destination;
    bool existed = ReadWholeFile(fullPath->c_str(), &destination);
    // A destination too large to compare is never written over blindly.
    if (!existed && GetLastSystemError() == ERROR_FILE_TOO_LARGE) return false;
    // A file that is there but cannot be read (another program holds it) is not new.
    bool created = !existed && !FileExists(fullPath->c_str());
    FileContent source;
    bool fromPack = false;
    if (!ReadSource(g_pSourcePack, name, &source, &fromPack)) return false;
    // A missing destination is created even for an empty source, so that it exists afterwards.
    if (existed && destination.EqualTo(source)) return true;

    bool opened = false;
    bool written = WriteOver(*fullPath, source, existed, destination, &opened);
    // The fallback copies the loose file, so it stands in only for loose content: a copy would
    // write other content than the source pack's entry, or fail and still count.
    if (!opened && !fromPack) written = CopyFileOver(name.c_str(), fullPath->c_str());
    if (!written) return false;
    ++g_nUpdatedCount;
    if (created) AppendInstallLog(fullPath->c_str(), folder.c_str());
    return true;
}

bool ReplaceAttempt(const std::string& folder, const std::string& name, std::string* fullPath) {
    if (!BuildFullPath(folder, name, fullPath)) return false;
    ClearFileAttributes(fullPath->c_str());
    SetLastSystemError(0);
    FileContent destination;
    if (!ReadWholeFile(fullPath->c_str(), &destination)) return false;
    FileContent source;
    if (!ReadSource(g_pSourcePack, name, &source)) return false;
    if (destination.EqualTo(source)) return true;

    bool opened = false;
    if (!WriteOver(*fullPath, source, true, destination, &opened)) return false;
    ++g_nUpdatedCount;
    return true;
}

}  // namespace

bool CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name) {
    return RetryUntilDone(host, kCaption, [&](std::string* fullPath) { return CopyAttempt(installFolder, name, fullPath); });
}

bool ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name) {
    return RetryUntilDone(host, kCaption, [&](std::string* fullPath) { return ReplaceAttempt(installFolder, name, fullPath); });
}
