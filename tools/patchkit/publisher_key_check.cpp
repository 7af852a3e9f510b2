// publisher_key_check KEY.der [UPDATE_SET]: scripts/release's check of the publisher's key by
// the code that Update.exe runs on it (engine/publisher_key.cpp and the system's crypto), built
// for the machine that builds the release, so that a key Update.exe could not use is refused
// before anything is built. KEY.der: the exact bytes that Update.exe would carry.
// Exit 0 when Update.exe can use the key (and, with UPDATE_SET, when the set's "UpDate.sig"
// verifies over its "UpDate.sum" with it), 1 when not, 2 for a wrong call.
#include "engine/publisher_key.h"
#include "engine/update_set_check.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/publisher_check.h"
#include "tools/patchkit/tool_fs.h"

namespace {
// Far above the 91 bytes of a key.
constexpr uint32_t kMaxKeyFileBytes = 4096;
}  // namespace

int main(int argc, char** argv) {
    StartTool();
    std::vector<std::string> args;
    std::string bad;
    if (!ArgumentsAsPathText(argc, argv, &args, &bad) || args.empty() || args.size() > 2) {
        PrintErr("usage: publisher_key_check KEY.der [UPDATE_SET]\n");
        return kExitUsage;
    }
    std::string key;
    if (!ReadSmallFile(args[0].c_str(), kMaxKeyFileBytes, &key)) {
        PrintErr("publisher_key_check: cannot read the key: " + Shown(args[0]) + "\n");
        return kExitUsage;
    }
    if (!IsUsablePublisherKey(key)) {
        PrintOut("not an ECDSA P-256 public key that Update.exe can use\n");
        return kExitFailed;
    }
    if (args.size() == 1) return kExitOk;
    if (!IsFolder(args[1])) {
        PrintErr("publisher_key_check: no such folder: " + Shown(args[1]) + "\n");
        return kExitUsage;
    }
    SetSignature signature = SignatureOf(args[1], key);
    PrintOut(std::string(WordsFor(signature).text) + "\n");
    return signature == SetSignature::Verifies ? kExitOk : kExitFailed;
}
