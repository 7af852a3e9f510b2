// patchkit sign PATCH --key KEY.pem: writes PATCH\UpDate.sig, the publisher's signature over
// the bytes of PATCH\UpDate.sum. The signature is written beside it and renamed over it when
// whole, so a crash leaves the old signature or the new one, never a mix.
#include "engine/digest_file.h"
#include "engine/publisher_key.h"
#include "fileio/file_handle.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/sign_key.h"
#include "tools/patchkit/tool_fs.h"

namespace {

bool ReadWhole(const std::string& path, uint32_t limit, std::string* bytes) {
    CFileHandle file;
    if (!file.OpenRead(path.c_str())) return false;
    int64_t length = file.GetLength();
    if (length < 0 || length > limit) return false;
    bytes->assign(size_t(length), '\0');
    return length == 0 || file.ReadAt(0, &(*bytes)[0], uint32_t(length)) == length;
}

// Writes the signature to partialPath, flushed, and puts it in place of sigPath.
bool WriteInPlace(const std::string& signature, const std::string& partialPath, const std::string& sigPath,
                  std::string* error) {
    CFileHandle out;
    if (!out.OpenWrite(partialPath.c_str()) || out.Write(signature.data(), uint32_t(signature.size())) != signature.size() ||
        !out.Flush()) {
        *error = "cannot write " + Shown(partialPath);
        return false;
    }
    out.Close();
    if (!ReplaceFileDurably(partialPath.c_str(), sigPath.c_str())) {
        *error = "cannot rename into place " + Shown(partialPath);
        return false;
    }
    return true;
}

}  // namespace

int RunSign(const std::vector<std::string>& args) {
    std::string patch, key;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) key = args[++i];
        else if (patch.empty()) patch = args[i];
        else return Usage();
    }
    if (patch.empty() || key.empty()) return Usage();
    std::string sigPath = JoinPath(patch, kSignatureFileName), partialPath = sigPath + ".partial";
    // Someone else's file of that name is never replaced; UpDate.sig itself is this command's own.
    if (PathExists(partialPath)) {
        PrintErr("patchkit: refused: it exists already; nothing is replaced: " + Shown(partialPath) + "\n");
        return kExitFailed;
    }
    std::string sumPath = JoinPath(patch, kDigestFileName), sum;
    DigestFile parsed;
    if (!ReadWhole(sumPath, kMaxDigestFileBytes, &sum) || !ParseDigestFile(sum, &parsed)) {
        PrintErr("patchkit: no sound " + Shown(sumPath) + " (make the update set with patchkit make)\n");
        return kExitFailed;
    }
    std::string pem, signature, error;
    if (!ReadWhole(key, 1u << 20, &pem)) {
        PrintErr("patchkit: cannot read the key " + Shown(key) + "\n");
        return kExitFailed;
    }
    if (!SignWithPemKey(pem, sum, &signature, &error)) {
        PrintErr("patchkit: " + error + "\n");
        return kExitFailed;
    }
    if (!WriteInPlace(signature, partialPath, sigPath, &error)) {
        RemoveFile(partialPath.c_str());
        PrintErr("patchkit: " + error + "\n");
        return kExitFailed;
    }
    PrintOut("signed " + Shown(sumPath) + " into " + Shown(sigPath) + "\n");
    return kExitOk;
}
