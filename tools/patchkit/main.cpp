// patchkit: the publisher's tool to make, check and apply update sets and to work with packs.
#include <new>
#include <stdexcept>

#include "tools/patchkit/commands.h"
#include "tools/patchkit/tool_fs.h"

namespace {

int Run(const std::vector<std::string>& args) {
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
    if (args[0] == "keygen") return RunKeygen(rest);
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    StartTool();
    std::vector<std::string> args;
    std::string bad;
    if (!ArgumentsAsPathText(argc, argv, &args, &bad)) {
        PrintErr("patchkit: the argument is no UTF-8 text: " + bad + "\n");
        return kExitUsage;
    }
    // Where the commands read claims of a file (a pack's index), they reserve memory only for
    // what the file can hold and say which file ran short; this is for what remains.
    try {
        return Run(args);
    } catch (const std::bad_alloc&) {
        PrintErr("patchkit: out of memory\n");
    } catch (const std::length_error&) {
        PrintErr("patchkit: out of memory\n");
    }
    return kExitFailed;
}
