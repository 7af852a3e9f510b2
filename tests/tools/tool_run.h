#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pack_reader.h"
#include "tests/support/test_files.h"

// Runs the built patchkit with the arguments and gathers what it printed, and the most memory
// it held (its peak resident size, as the system counted it for this one process).
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    uint64_t peakBytes = 0;
};
struct ToolOptions {
    std::map<std::string, std::string> environment;  // set for patchkit alone
    bool keepOut = true;                             // false: standard output is read and dropped
};
ToolResult RunPatchkit(const std::vector<std::string>& args, const ToolOptions& options = {});

// Writes a file, making its folders; the path is the file system's (UTF-8).
void PutFile(const std::string& path, const std::string& content);
std::string GetFile(const std::string& path);
// Relative path (with '/') -> content of every file below root.
std::map<std::string, std::string> FilesBelow(const std::string& root);

// Everything below root as it lies, links not followed: relative path -> "file:" and the
// content, "link:" and the target, "folder", or "other" (a FIFO, a socket). For comparing a
// folder before and after a run.
std::map<std::string, std::string> Snapshot(const std::string& root);
// The first bytes of a Windows program for the machine (0x14C: 32-bit x86, 0x8664: x64).
std::string ProgramBytes(uint16_t machine);
// A 32-bit program that reads as an Update.exe does: its resources say the newest "UpDate.sum"
// format it applies (IDR_APPLIED_FORMAT) and, unless empty, its product (IDR_PRODUCT).
std::string UpdaterBytes(const std::string& product = "", const std::string& format = "3");
// SHA-256 of the bytes as 64 lower-case hex digits, by the sha256sum command line tool.
std::string Sha256Hex(const std::string& bytes);
