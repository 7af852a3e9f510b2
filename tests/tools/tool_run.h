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
