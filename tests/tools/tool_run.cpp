#include "tests/tools/tool_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
std::string Quoted(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
}  // namespace

ToolResult RunPatchkit(const std::vector<std::string>& args) {
    TempDir scratch;
    std::string command = Quoted(PATCHKIT_PATH);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " 2>" + Quoted(scratch.Path("err")) + " </dev/null";
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = GetFile(scratch.Path("err"));
    return result;
}

void PutFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = GetFile(item.path().string());
    }
    return files;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), root).string();
        fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) items[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status)) items[name] = "folder";
        else items[name] = "file:" + GetFile(it->path().string());
    }
    return items;
}

std::string ProgramBytes(uint16_t machine) {
    std::string bytes(256, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    bytes[68] = char(machine & 0xFF);
    bytes[69] = char(machine >> 8);
    return bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    TempDir scratch;
    PutFile(scratch.Path("bytes"), bytes);
    std::string out;
    FILE* pipe = popen(("sha256sum " + Quoted(scratch.Path("bytes"))).c_str(), "r");
    if (!pipe) return out;
    char buffer[128];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    return out.substr(0, 64);
}
