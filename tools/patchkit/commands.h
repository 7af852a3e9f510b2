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

// Prints the usage text to standard error and gives kExitUsage.
int Usage();
