#include <dirent.h>
#include <malloc.h>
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

// A walk of one tree: its real path, and the real paths of the folders being read (a link to
// one of them would lead round for ever).
struct Walk {
    std::string root;
    std::vector<std::string> open;
    Tree* tree;
};

std::string RealPath(const std::string& native) {
    char* resolved = realpath(native.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string real = resolved;
    std::free(resolved);
    return real;
}

bool Below(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer.back() == '/' || inner[outer.size()] == '/');
}

bool ReadFolder(Walk& walk, const std::string& native, const std::string& prefix, std::string* error) {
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
    std::sort(names.begin(), names.end());
    walk.open.push_back(RealPath(native));
    Tree* tree = walk.tree;
    for (const auto& [utf8, type] : names) {
        std::string full = native + "/" + utf8;
        std::string name932, back;
        if (!Utf8ToCp932(utf8, &name932)) {
            tree->refused.push_back("name has no code page 932 form: " + EscapedControls(full));
            continue;
        }
        if (utf8.find('\\') != std::string::npos) {
            tree->refused.push_back("name holds a backslash, which Windows reads as a folder: " + EscapedControls(full));
            continue;
        }
        if (!Cp932ToUtf8(name932, &back) || back != utf8) {
            tree->refused.push_back("a name that code page 932 gives back as another (\"" + EscapedControls(back) +
                                    "\"): " + EscapedControls(full));
            continue;
        }
        std::string relative = prefix.empty() ? name932 : prefix + "\\" + name932;
        bool folder = type == DT_DIR, file = type == DT_REG;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            if (lstat(full.c_str(), &st) != 0) {
                *error = "cannot look at the file: " + full + ": " + std::strerror(errno);
                return false;
            }
            if (S_ISLNK(st.st_mode)) {
                std::string target = RealPath(full);
                if (target.empty() || stat(full.c_str(), &st) != 0) {
                    tree->refused.push_back("a link that leads nowhere: " + EscapedControls(full));
                    continue;
                }
                if (S_ISDIR(st.st_mode) &&
                    std::any_of(walk.open.begin(), walk.open.end(), [&](const std::string& at) {
                        return at == target || Below(at, target);
                    })) {
                    tree->refused.push_back("a link to a folder that holds it: " + EscapedControls(full) + " -> " +
                                            EscapedControls(target));
                    continue;
                }
                if (!Below(target, walk.root)) {
                    tree->refused.push_back("a link that leads out of the tree: " + EscapedControls(full) + " -> " +
                                            EscapedControls(target));
                    continue;
                }
            }
            folder = S_ISDIR(st.st_mode);
            file = S_ISREG(st.st_mode);
        }
        if (folder) {
            tree->folders.push_back(relative);
            if (!ReadFolder(walk, full, relative, error)) return false;
        } else if (file) {
            tree->files.push_back({relative});
        }
    }
    walk.open.pop_back();
    return true;
}

}  // namespace

void StartTool() {
    UseCp932FileNames(true);
    // Blocks of up to 32 MiB (a pack's index, its survey) come from the heap and go back to
    // it, so that the next one reuses pages already touched: glibc would map each block of
    // 128 KiB or more afresh, and every new page costs a fault.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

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
    *tree = Tree{};
    std::string native = ToNativePath(root.c_str());
    Walk walk{RealPath(native), {}, tree};
    if (walk.root.empty()) {
        *error = "cannot read the folder: " + native + ": " + std::strerror(errno);
        return false;
    }
    if (!ReadFolder(walk, native, "", error)) return false;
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

bool IsInside(const std::string& inner, const std::string& outer) {
    std::string in = ToNativePath(inner.c_str()), out = RealPath(ToNativePath(outer.c_str()));
    while (in.size() > 1 && in.back() == '/') in.pop_back();
    std::string real = RealPath(in);
    if (real.empty()) {
        // Not there yet: its parent's real path and its own name.
        size_t cut = in.rfind('/');
        std::string parent = RealPath(cut == std::string::npos ? "." : cut == 0 ? "/" : in.substr(0, cut));
        if (parent.empty()) return false;
        real = parent + (parent.back() == '/' ? "" : "/") + in.substr(cut == std::string::npos ? 0 : cut + 1);
    }
    return !out.empty() && Below(real, out);
}

const bool kWindowsFileNames = false;

bool ChangeFolder(const std::string& path) { return chdir(ToNativePath(path.c_str()).c_str()) == 0; }

std::string Shown(const std::string& name932) {
    std::string utf8;
    if (Cp932ToUtf8(name932, &utf8)) return EscapedControls(utf8);
    std::string shown;
    for (unsigned char c : name932) {
        if (c < 0x80) {
            shown += EscapedControls(std::string(1, static_cast<char>(c)));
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

std::string ShownUtf8(const std::string& utf8) { return EscapedControls(utf8); }
std::string ConsoleTextAsUtf8(const std::string& text) { return text; }
