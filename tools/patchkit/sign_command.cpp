// patchkit sign PATCH --key KEY.pem: writes PATCH\UpDate.sig, the publisher's signature over
// the bytes of PATCH\UpDate.sum.
#include "engine/digest_file.h"
#include "engine/publisher_key.h"
#include "fileio/file_handle.h"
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

}  // namespace

int RunSign(const std::vector<std::string>& args) {
    std::string patch, key;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) key = args[++i];
        else if (patch.empty()) patch = args[i];
        else return Usage();
    }
    if (patch.empty() || key.empty()) return Usage();
    std::string sumPath = JoinPath(patch, kDigestFileName), sum;
    std::vector<DigestLine> lines;
    if (!ReadWhole(sumPath, kMaxDigestFileBytes, &sum) || !ParseDigestFile(sum, &lines)) {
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
    std::string sigPath = JoinPath(patch, kSignatureFileName);
    CFileHandle out;
    // OpenWrite keeps an earlier file's bytes: a shorter signature must cut them off.
    if (!out.OpenWrite(sigPath.c_str()) || out.Write(signature.data(), uint32_t(signature.size())) != signature.size() ||
        !out.SetLength(int64_t(signature.size()))) {
        PrintErr("patchkit: cannot write " + Shown(sigPath) + "\n");
        return kExitFailed;
    }
    PrintOut("signed " + Shown(sumPath) + " into " + Shown(sigPath) + "\n");
    return kExitOk;
}
