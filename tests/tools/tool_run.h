#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/support/pack_reader.h"
#include "tests/support/test_files.h"

// Runs the built patchkit with the arguments (each quoted for the shell) and gathers what it
// printed.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ToolResult RunPatchkit(const std::vector<std::string>& args);

// Writes a file, making its folders; the path is the file system's (UTF-8).
void PutFile(const std::string& path, const std::string& content);
std::string GetFile(const std::string& path);
// Relative path (with '/') -> content of every file below root.
std::map<std::string, std::string> FilesBelow(const std::string& root);

// Everything below root as it lies, links not followed: relative path -> "file:" and the
// content, "link:" and the target, or "folder". For comparing a folder before and after a run.
std::map<std::string, std::string> Snapshot(const std::string& root);
// The first bytes of a Windows program for the machine (0x14C: 32-bit x86, 0x8664: x64).
std::string ProgramBytes(uint16_t machine);
// SHA-256 of the bytes as 64 lower-case hex digits, by the sha256sum command line tool.
std::string Sha256Hex(const std::string& bytes);
