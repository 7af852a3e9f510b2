// patchkit: the publisher's tool to make, check and apply update sets and to work with packs.
#include "tools/patchkit/commands.h"
#include "tools/patchkit/tool_fs.h"

int main(int argc, char** argv) {
    StartTool();
    std::vector<std::string> args;
    std::string bad;
    if (!ArgumentsAs932(argc, argv, &args, &bad)) {
        PrintErr("patchkit: the argument has no code page 932 form: " + bad + "\n");
        return kExitUsage;
    }
    if (args.empty()) return Usage();
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") return Help();
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "make") return RunMake(rest);
    if (args[0] == "check") return RunCheck(rest);
    if (args[0] == "apply") return RunApply(rest);
    if (args[0] == "pack") return RunPack(rest);
    if (args[0] == "sign") return RunSign(rest);
    return Usage();
}
