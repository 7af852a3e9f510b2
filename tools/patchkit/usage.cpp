#include "tools/patchkit/commands.h"
#include "tools/patchkit/tool_fs.h"

namespace {
const char kUsage[] =
    "usage:\n"
    "  patchkit make OLD NEW OUT [--exe Update.exe] [--split] [--list] [--product NAME] [--no-guard]\n"
    "                            [--delta]\n"
    "  patchkit check PATCH [INSTALL] [--json] [--publisher-key PUB.pem] [--product NAME]\n"
    "  patchkit keygen KEY.pem PUB.pem\n"
    "  patchkit sign PATCH --key KEY.pem\n"
    "  patchkit apply PATCH INSTALL [--retry N] [--product NAME]\n"
    "  patchkit pack list PACK [--json]\n"
    "  patchkit pack verify PACK\n"
    "  patchkit pack extract PACK OUTDIR [NAME...] [--force]\n"
    "  patchkit pack create DIR PACK\n"
    "  patchkit pack compact PACK OUT\n"
    "  patchkit --help\n";
}  // namespace

int Usage() {
    PrintErr(kUsage);
    return kExitUsage;
}

int Help() {
    PrintOut(kUsage);
    return kExitOk;
}

int UnknownOption(const std::string& option) {
    PrintErr("patchkit: unknown option: " + option + "\n");
    return Usage();
}
