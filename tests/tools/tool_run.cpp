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

namespace {
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + size_t(i)));
    return v;
}
std::string Folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
}
}  // namespace

ReadPack ReadPackFile(const std::string& path) {
    std::string file = GetFile(path);
    ReadPack pack;
    EXPECT_GE(file.size(), 24u) << path;
    if (file.size() < 24) return pack;
    EXPECT_EQ(file.substr(0, 6), "QVR001") << path;
    pack.unnamed = file.substr(6, 10);
    uint32_t indexOffset = Le32(file, 16), indexSize = Le32(file, 20);
    for (uint32_t at = indexOffset; at + 20 <= indexOffset + indexSize; at += 20) {
        uint32_t nameOffset = Le32(file, at), nameLength = Le32(file, at + 4);
        uint32_t dataOffset = Le32(file, at + 8), dataSize = Le32(file, at + 12);
        std::string name = file.substr(nameOffset, nameLength);
        name = name.substr(0, name.find('\0'));
        pack.names.push_back(name);
        pack.reserved.push_back(Le32(file, at + 16));
        pack.contents.emplace(Folded(name), file.substr(dataOffset, dataSize));
    }
    return pack;
}
