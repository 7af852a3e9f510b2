/*
 * Runs patchkit as a child process and gives tests the means to build its input and compare what
 * it leaves. The child starts peak_run, which runs patchkit and writes its peak memory to a
 * scratch file; standard output comes back through a pipe, standard error through another scratch
 * file. Folder contents are read into maps keyed by relative path, so two states compare with ==.
 * Each run has its own scratch folder, so no state passes between calls.
 */
#include "tests/tools/tool_run.h"

#include "tests/support/pe_builder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/pe_builder.h"

namespace fs = std::filesystem;

ToolResult RunPatchkit(const std::vector<std::string>& args, const ToolOptions& options) {
    TempDir scratch;
    std::string errPath = scratch.Path("err"), peakPath = scratch.Path("peak");
    // These pointers borrow from peakPath and args, which outlive the fork; peak_run takes the
    // report path first, then the program and its arguments.
    std::vector<char*> argv{const_cast<char*>(PEAK_RUN_PATH), const_cast<char*>(peakPath.c_str()),
                            const_cast<char*>(PATCHKIT_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ToolResult result;
    int out[2];
    if (pipe(out) != 0) return result;
    pid_t child = fork();
    if (child == 0) {
        // Progress lines on standard error only where a test asks for them: a slow run (under
        // a sanitizer) would otherwise add lines to the messages compared.
        setenv("PATCHKIT_PROGRESS_SECONDS", "100000", 1);
        // Set after the default above and with overwrite on, so a test can put its own progress
        // interval in place.
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = open("/dev/null", O_RDONLY);
        if (err < 0 || none < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0 || dup2(none, 0) < 0) _exit(126);
        close(out[0]);
        close(out[1]);
        execv(PEAK_RUN_PATH, argv.data());
        _exit(127);
    }
    // While the parent holds a write end, the read loop would never see the end of the output.
    close(out[1]);
    char buffer[65536];
    ssize_t n;
    // Drained before waitpid, even when the output is dropped: a child blocked on a full pipe
    // would never exit.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        if (options.keepOut) result.out.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return result;
    // peak_run reports a signal as 128 plus its number, so a crash by signal 11 arrives as 139 and
    // becomes -1.
    result.exitCode = WIFEXITED(status) && WEXITSTATUS(status) < 128 ? WEXITSTATUS(status) : -1;
    result.err = GetFile(errPath);
    // The leading "0" lets a missing or empty report parse as 0 where stoull would otherwise
    // throw.
    result.peakBytes = std::stoull("0" + GetFile(peakPath)) * 1024;  // Linux counts it in KiB
    return result;
}

void PutFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened gives an empty string, just as an empty file does.
std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Empty folders leave no trace here; Snapshot records them.
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = GetFile(item.path().string());
    }
    return files;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative would name a link by where it leads.
        std::string name = it->path().lexically_relative(root).string();
        // Looks at the link itself, so a dangling one is still recorded.
        fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) items[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status)) items[name] = "folder";
        else if (fs::is_regular_file(status)) items[name] = "file:" + GetFile(it->path().string());
        else items[name] = "other";  // a FIFO is never opened: that would wait for a writer
    }
    return items;
}

std::string ProgramBytes(uint16_t machine) {
    std::string bytes(256, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    bytes[68] = char(machine & 0xFF);
    bytes[69] = char(machine >> 8);
    return bytes;
}

std::string UpdaterBytes(const std::string& product, const std::string& format) {
    std::vector<PeResource> resources{{10, 203, format}};
    // An empty product adds no resource at all, rather than one of zero length.
    if (!product.empty()) resources.push_back({10, 202, product});
    return PeProgramWithResources(resources);
}

std::string Sha256Hex(const std::string& bytes) {
    TempDir scratch;
    PutFile(scratch.Path("bytes"), bytes);
    std::string out;
    FILE* pipe = popen(("sha256sum '" + scratch.Path("bytes") + "'").c_str(), "r");
    if (!pipe) return out;
    char buffer[128];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    // The tool prints the digest first, then the file name, which is cut off here.
    return out.substr(0, 64);
}
