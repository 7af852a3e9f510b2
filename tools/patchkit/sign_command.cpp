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

// Writes the signature to UpDate.sig.partial, a new file made where no link leads, flushed,
// and puts it in place of UpDate.sig: a rename, which replaces a name and follows nothing.
bool WriteInPlace(const std::string& signature, const std::string& patch, std::string* error) {
    std::string partial = std::string(kSignatureFileName) + ".partial";
    std::string partialPath = JoinPath(patch, partial), sigPath = JoinPath(patch, kSignatureFileName);
    CFileHandle out;
    if (!OpenOutputFile(patch, partial, false, out, error)) return false;
    if (out.Write(signature.data(), uint32_t(signature.size())) != signature.size() || !out.Flush()) {
        out.Close();
        RemoveFile(partialPath.c_str());
        *error = "cannot write " + Shown(NamedIn(patch, partial));
        return false;
    }
    out.Close();
    if (!ReplaceFileDurably(partialPath.c_str(), sigPath.c_str())) {
        RemoveFile(partialPath.c_str());
        *error = "cannot rename into place " + Shown(NamedIn(patch, partial));
        return false;
    }
    return true;
}

// Empty when the signature can go in place: UpDate.sig is this command's own to replace, but
// not through a link or over anything but a file, and UpDate.sig.partial is someone else's.
std::string SignatureRefusal(const std::string& patch) {
    std::string refusal, partial = std::string(kSignatureFileName) + ".partial";
    if (LookAtOutput(patch, kSignatureFileName, &refusal) == OutputPlace::Refused) return refusal;
    OutputPlace place = LookAtOutput(patch, partial, &refusal);
    if (place == OutputPlace::Refused) return refusal;
    if (place != OutputPlace::Missing) return "it exists already; nothing is replaced: " + Shown(NamedIn(patch, partial));
    return std::string();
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
    std::string refusal = SignatureRefusal(patch);
    if (!refusal.empty()) {
        PrintErr("patchkit: refused: " + refusal + "\n");
        return kExitFailed;
    }
    std::string sumPath = JoinPath(patch, kDigestFileName), sum;
    DigestFile parsed;
    if (!ReadWhole(sumPath, kMaxDigestFileBytes, &sum) || !ParseDigestFile(sum, &parsed)) {
        PrintErr("patchkit: no sound " + Shown(NamedIn(patch, kDigestFileName)) + " (make the update set with patchkit make)\n");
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
    RunTestHook("BEFORE_WRITING");
    if (!WriteInPlace(signature, patch, &error)) {
        PrintErr("patchkit: " + error + "\n");
        return kExitFailed;
    }
    PrintOut("signed " + std::string(kDigestFileName) + " into " + Shown(NamedIn(patch, kSignatureFileName)) + "\n");
    return kExitOk;
}
