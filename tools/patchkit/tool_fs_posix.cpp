#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/cp932_posix.h"
#include "platform/path_posix.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

namespace {

bool ReadFolder(const std::string& native, const std::string& prefix, Tree* tree, std::string* error) {
    DIR* dir = opendir(native.c_str());
    if (!dir) {
        *error = "cannot read the folder: " + native + ": " + std::strerror(errno);
        return false;
    }
    // The listing tells files from folders; only what it leaves open is looked at.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back({entry->d_name, entry->d_type});
    }
    closedir(dir);
    for (const auto& [utf8, type] : names) {
        std::string full = native + "/" + utf8;
        std::string name932;
        if (!Utf8ToCp932(utf8, &name932)) {
            *error = "name has no code page 932 form: " + full;
            return false;
        }
        if (utf8.find('\\') != std::string::npos) {
            *error = "name holds a backslash, which Windows reads as a folder: " + full;
            return false;
        }
        bool folder = type == DT_DIR, file = type == DT_REG;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            if (stat(full.c_str(), &st) != 0) {
                *error = "cannot look at the file: " + full + ": " + std::strerror(errno);
                return false;
            }
            folder = S_ISDIR(st.st_mode);
            file = S_ISREG(st.st_mode);
        }
        std::string relative = prefix.empty() ? name932 : prefix + "\\" + name932;
        if (folder) {
            tree->folders.push_back(relative);
            if (!ReadFolder(full, relative, tree, error)) return false;
        } else if (file) {
            tree->files.push_back({relative});
        }
    }
    return true;
}

}  // namespace

void StartTool() { UseCp932FileNames(true); }

bool ArgumentsAs932(int argc, char** argv, std::vector<std::string>* args, std::string* bad) {
    for (int i = 1; i < argc; ++i) {
        std::string converted;
        if (!Utf8ToCp932(argv[i], &converted)) {
            *bad = argv[i];
            return false;
        }
        args->push_back(converted);
    }
    return true;
}

bool ReadTree(const std::string& root, Tree* tree, std::string* error) {
    tree->files.clear();
    tree->folders.clear();
    if (!ReadFolder(ToNativePath(root.c_str()), "", tree, error)) return false;
    auto byName = [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; };
    std::sort(tree->files.begin(), tree->files.end(), byName);
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(ToNativePath(path.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(ToNativePath(path.c_str()).c_str(), &st) == 0;
}

bool MakeFolders(const std::string& path) {
    std::string native = ToNativePath(path.c_str());
    for (size_t at = 1; at <= native.size(); ++at) {
        if (at < native.size() && native[at] != '/') continue;
        std::string part = native.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(path);
}

namespace {
bool RemoveNative(const std::string& native) {
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(native.c_str()) == 0;
    if (DIR* dir = opendir(native.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string& name : names) {
            if (!RemoveNative(native + "/" + name)) return false;
        }
    }
    return rmdir(native.c_str()) == 0;
}
}  // namespace

bool RemoveTree(const std::string& path) { return RemoveNative(ToNativePath(path.c_str())); }

bool RenamePath(const std::string& from, const std::string& to) {
    return rename(ToNativePath(from.c_str()).c_str(), ToNativePath(to.c_str()).c_str()) == 0;
}

bool FullFolderPath(const std::string& path, std::string* full) {
    char* resolved = realpath(ToNativePath(path.c_str()).c_str(), nullptr);
    if (!resolved) return false;
    std::string utf8 = resolved;
    std::free(resolved);
    std::string converted;
    if (!IsFolder(path) || !Utf8ToCp932(utf8, &converted)) return false;
    *full = converted.back() == '/' ? converted : converted + "/";
    return true;
}

bool ChangeFolder(const std::string& path) { return chdir(ToNativePath(path.c_str()).c_str()) == 0; }

std::string Shown(const std::string& name932) {
    std::string utf8;
    if (Cp932ToUtf8(name932, &utf8)) return utf8;
    std::string shown;
    for (unsigned char c : name932) {
        if (c < 0x80) {
            shown.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

std::string ShownMixed(const std::string& text) {
    std::string shown;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        shown += ascii || LooksLikeUtf8(line) ? line : Shown(line);
        if (end < text.size()) shown += '\n';
        at = end + 1;
    }
    return shown;
}

void PrintOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void PrintErr(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}
bool ErrIsTerminal() { return isatty(2) != 0; }

std::string ShownUtf8(const std::string& utf8) { return utf8; }
