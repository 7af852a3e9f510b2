#include "tools/patchkit/commands.h"
#include "tools/patchkit/tool_fs.h"

int Usage() {
    PrintErr(
        "usage:\n"
        "  patchkit make OLD NEW OUT [--exe Update.exe]\n"
        "  patchkit check PATCH [INSTALL] [--json] [--publisher-key PUB.pem]\n"
        "  patchkit sign PATCH --key KEY.pem\n"
        "  patchkit apply PATCH INSTALL [--retry N]\n"
        "  patchkit pack list PACK [--json]\n"
        "  patchkit pack verify PACK\n"
        "  patchkit pack extract PACK OUTDIR [NAME...]\n"
        "  patchkit pack create DIR PACK\n"
        "  patchkit pack compact PACK OUT\n");
    return kExitUsage;
}
