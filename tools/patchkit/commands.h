#pragma once
#include <string>
#include <vector>

// The tool's commands. Each takes the arguments after its own name, in code page 932, and
// returns the process's exit status.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int RunMake(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunApply(const std::vector<std::string>& args);
int RunPack(const std::vector<std::string>& args);
int RunSign(const std::vector<std::string>& args);
int RunKeygen(const std::vector<std::string>& args);

// Why the dialog would not take this folder (a full path ending in a separator) as the install
// folder for the update set at patch (engine/install_folder.h), in patchkit's words: the
// dialog's warning with the file it looks for, or that the folder is the update set itself.
// Empty when it would take it.
std::string InstallFolderRefusal(const std::string& folder, const std::string& patch);

// Prints the usage text to standard error and gives kExitUsage.
int Usage();
// The usage text on standard output, kExitOk: what --help asked for.
int Help();
// Names the option that no command knows, then as Usage.
int UnknownOption(const std::string& option);
