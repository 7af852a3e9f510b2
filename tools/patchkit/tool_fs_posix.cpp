#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "fileio/content_stream.h"
#include "engine/list_names.h"
#include "fileio/file_handle.h"

#include "platform/cp932_posix.h"
#include "platform/fd_posix.h"
#include "platform/path_posix.h"
#include "base/path_text.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The names in a folder being listed, but "." and "..", which closes the listing.
std::vector<std::string> NamesListedIn(DIR* dir) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

}  // namespace

namespace {

// A walk of one tree: its real path, and the real paths of the folders being read (a link to
// one of them would lead round for ever).
struct Walk {
    std::string root;
    std::vector<std::string> open;
    Tree* tree;
    const std::function<void(uint64_t)>* listed;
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

std::string IdentityOf(const struct stat& st) {
    return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

// What a file that is neither a regular file, a folder nor a link is, for the message that
// refuses it.
std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "of an unknown kind";
}

// native: the folder as the walk reached it, for messages; found: where it really lies,
// relative to the real root ("" for the root).
bool ReadFolder(Walk& walk, const std::string& native, const std::string& found, const std::string& prefix,
                std::string* error) {
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        *error = "cannot read the folder: " + native + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    walk.open.push_back(RealPath(native));
    Tree* tree = walk.tree;
    bool read = true;
    // Refused names relative to the tree, as the set spells names, and the tree as given.
    std::string in = " (in " + Shown(tree->root) + ")";
    for (const std::string& utf8 : names) {
        std::string full = native + "/" + utf8;
        std::string shownName = (prefix.empty() ? std::string() : Shown(prefix) + "\\") + EscapedControls(utf8);
        std::string name932, back;
        if (!Utf8ToCp932(utf8, &name932)) {
            tree->refused.push_back("name has no code page 932 form: " + shownName + in);
            continue;
        }
        if (utf8.find('\\') != std::string::npos) {
            tree->refused.push_back("name holds a backslash, which Windows reads as a folder: " + shownName + in);
            continue;
        }
        if (!Cp932ToUtf8(name932, &back) || back != utf8) {
            tree->refused.push_back("a name that code page 932 gives back as another (\"" + EscapedControls(back) +
                                    "\"): " + shownName + in);
            continue;
        }
        std::string relative = prefix.empty() ? name932 : prefix + "\\" + name932;
        std::string at = found.empty() ? utf8 : found + "/" + utf8;
        // Looked at where it lies, not through a link: the listing opens nothing it lists.
        struct stat st;
        if (fstatat(dirfd(dir), utf8.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = "cannot look at the file: " + shownName + in + ": " + std::strerror(errno);
            read = false;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            // Resolved once, here: what the link leads to now is what the tree holds.
            std::string target = RealPath(full);
            if (target.empty() || stat(target.c_str(), &st) != 0) {
                tree->refused.push_back("a link that leads nowhere: " + shownName + in);
                continue;
            }
            if (S_ISDIR(st.st_mode) &&
                std::any_of(walk.open.begin(), walk.open.end(), [&](const std::string& folder) {
                    return folder == target || Below(folder, target);
                })) {
                tree->refused.push_back("a link to a folder that holds it: " + shownName + " -> " + EscapedControls(target) + in);
                continue;
            }
            if (!Below(target, walk.root)) {
                tree->refused.push_back("a link that leads out of the tree: " + shownName + " -> " + EscapedControls(target) + in);
                continue;
            }
            at = target.substr(walk.root.size() + (walk.root.back() == '/' ? 0 : 1));
        }
        if (S_ISDIR(st.st_mode)) {
            tree->folders.push_back(relative);
            if (!ReadFolder(walk, full, at, relative, error)) {
                read = false;
                break;
            }
        } else if (S_ISREG(st.st_mode)) {
            tree->files.push_back({relative, uint64_t(st.st_size), at, IdentityOf(st)});
            if (*walk.listed) (*walk.listed)(uint64_t(st.st_size));
        } else {
            tree->refused.push_back("neither a file nor a folder (" + KindOf(st.st_mode) + "): " + shownName + in);
        }
    }
    closedir(dir);
    walk.open.pop_back();
    return read;
}

// The path's parts between separators: slashes in the system's own form; in code page 932
// also backslashes, but not the second byte of a double-byte character.
std::vector<std::string> Parts(const std::string& path, bool cp932) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (cp932 && IsCp932LeadByte(static_cast<unsigned char>(c)) && i + 1 < path.size()) {
            parts.back() += path.substr(i++, 2);
        } else if (c == '/' || (cp932 && c == '\\')) {
            if (!parts.back().empty()) parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int value) {
        if (fd >= 0) close(fd);
        fd = value;
    }
};

// The descriptor as a path that opens the very file it holds, for the core's file handle.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

class TreeReader {
public:
    explicit TreeReader(int root) : m_root(root) {}
    ~TreeReader() {
        for (const auto& folder : m_folders) close(folder.second);
        if (m_root >= 0) close(m_root);
    }
    TreeReader(const TreeReader&) = delete;
    TreeReader& operator=(const TreeReader&) = delete;

    // The folder that parts (but the last) lead to from the root, reached without following a
    // link. The first few hundred stay open for the files after; *own tells the caller to
    // close one that does not. -1 when a part is no folder (any more).
    int Folder(const std::vector<std::string>& parts, bool* own) {
        *own = false;
        if (parts.size() < 2) return m_root;
        std::string key;
        for (size_t i = 0; i + 1 < parts.size(); ++i) key += parts[i] + "/";
        std::lock_guard<std::mutex> hold(m_lock);
        auto known = m_folders.find(key);
        if (known != m_folders.end()) return known->second;
        int at = m_root;
        for (size_t i = 0; i + 1 < parts.size() && at >= 0; ++i) {
            int next = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (at != m_root) close(at);
            at = next;
        }
        if (at < 0) return -1;
        if (m_folders.size() < kKeptFolders) m_folders.emplace(key, at);
        else *own = true;
        return at;
    }

private:
    static constexpr size_t kKeptFolders = 256;
    int m_root;
    std::mutex m_lock;
    std::map<std::string, int> m_folders;
};

bool OpenTreeContent(const Tree& tree, const TreeFile& file, CFileHandle& handle, ContentRef* content,
                     std::string* error) {
    std::string shown = Shown(NamedIn(tree.root, file.name));
    auto changed = [&] {
        *error = "the file changed after the tree was listed; nothing is read from it: " + shown;
        return false;
    };
    std::vector<std::string> parts = Parts(file.found, false);
    bool own = false;
    int at = parts.empty() || !tree.reader ? -1 : tree.reader->Folder(parts, &own);
    if (at < 0) return changed();
    // Never waits on a FIFO put in the file's place, never follows a link put there.
    Fd opened(openat(at, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int openError = errno;
    if (own) close(at);
    if (opened.fd < 0) {
        if (openError != EACCES) return changed();
        *error = "cannot read " + shown + ": " + std::strerror(openError);
        return false;
    }
    struct stat st;
    if (fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode) || IdentityOf(st) != file.identity ||
        uint64_t(st.st_size) != file.size)
        return changed();
    // Opened again through the descriptor: the very file just checked, whatever its name
    // means by now.
    if (!OpenContent(DescriptorPath(opened.fd).c_str(), handle, content) || content->size != file.size) {
        handle.Close();
        return changed();
    }
    return true;
}

namespace {

// Walks relative's folders below folder without following a link: at each one calls step with
// the descriptor of the folder that holds it and its name. step gives the next folder's
// descriptor, or -1 to stop. Gives the descriptor of the last folder, or -1.
int WalkOutput(const std::string& folder, const std::vector<std::string>& parts,
               const std::function<int(int at, const std::string& part, const std::string& path)>& step) {
    int at = open(folder.empty() ? "." : ToNativePath(folder.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path;
    for (size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
        path = JoinPath(path, parts[i]);
        int next = step(at, ToNativePath(parts[i].c_str()), NamedIn(folder, path));
        close(at);
        at = next;
    }
    return at;
}

// What lies at name in the folder at, looked at without following a link; *refusal names what
// the tool never writes through or over.
OutputPlace LookAt(int at, const std::string& name, const std::string& path, bool folderWanted, std::string* refusal) {
    struct stat st;
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OutputPlace::Missing;
    if (S_ISLNK(st.st_mode)) *refusal = "a link inside the output folder, which is never followed: " + Shown(path);
    else if (S_ISDIR(st.st_mode)) return OutputPlace::Folder;
    else if (!S_ISREG(st.st_mode)) *refusal = "neither a file nor a folder (" + KindOf(st.st_mode) + "): " + Shown(path);
    else if (folderWanted) *refusal = "a file where a folder is needed: " + Shown(path);
    else return OutputPlace::File;
    return OutputPlace::Refused;
}

}  // namespace

OutputPlace LookAtOutput(const std::string& folder, const std::string& relative, std::string* refusal) {
    std::vector<std::string> parts = Parts(relative, true);
    if (parts.empty()) return OutputPlace::Missing;
    OutputPlace place = OutputPlace::Missing;
    bool stopped = false;
    int at = WalkOutput(folder, parts, [&](int from, const std::string& name, const std::string& path) {
        place = LookAt(from, name, path, true, refusal);
        if (place != OutputPlace::Folder) {
            stopped = true;
            return -1;
        }
        return openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (at < 0) return stopped && place == OutputPlace::Refused ? place : OutputPlace::Missing;
    place = LookAt(at, ToNativePath(parts.back().c_str()), NamedIn(folder, relative), false, refusal);
    close(at);
    return place;
}

bool OpenOutputFile(const std::string& folder, const std::string& relative, bool replace, CFileHandle& out,
                    std::string* error) {
    std::vector<std::string> parts = Parts(relative, true);
    std::string path = NamedIn(folder, relative);
    *error = "cannot write " + Shown(path);
    // The output folder itself is the one the tool was given, made when missing.
    if (parts.empty() || (!IsFolder(folder) && !MakeFolders(folder))) return false;
    Fd at(WalkOutput(folder, parts, [&](int from, const std::string& name, const std::string& shown) {
        if (mkdirat(from, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        int next = openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) LookAt(from, name, shown, true, error);
        return next;
    }));
    if (at.fd < 0) return false;
    std::string leaf = ToNativePath(parts.back().c_str());
    if (LookAt(at.fd, leaf, path, false, error) == OutputPlace::Refused) return false;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (replace ? 0 : O_EXCL);
    Fd opened(openat(at.fd, leaf.c_str(), flags, 0666));
    struct stat st;
    if (opened.fd < 0 || fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string identity;
    // A file cut to nothing and closed makes ext4 write it out at once (its guard for files
    // replaced by truncation): a new file is not cut.
    if (!out.OpenWrite(DescriptorPath(opened.fd).c_str()) || !out.Identity(nullptr, &identity) ||
        identity != IdentityOf(st) ||
        (out.LengthAtOpen() != 0 && !out.SetLength(0))) {
        out.Close();
        return false;
    }
    return true;
}

bool KeepToOwner(CFileHandle& file) { return fchmod(int(file.Native()), 0600) == 0; }

class WorkFolder::Held {
public:
    int parent = -1;
    int folder = -1;
    ~Held() {
        if (folder >= 0) close(folder);
        if (parent >= 0) close(parent);
    }
};

WorkFolder::WorkFolder() = default;

WorkFolder::~WorkFolder() {
    if (!m_held || m_held->folder < 0) return;
    // Only what a writer left inside it, the folder's own files: nothing in it is followed.
    int listed = dup(m_held->folder);
    if (DIR* dir = listed < 0 ? nullptr : fdopendir(listed)) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string& name : names) unlinkat(m_held->folder, name.c_str(), 0);
    } else if (listed >= 0) {
        close(listed);
    }
    unlinkat(m_held->parent, ToNativePath(m_name.c_str()).c_str(), AT_REMOVEDIR);
}

bool WorkFolder::Make(const std::string& folder, const std::string& name, std::string* error) {
    m_folder = folder;
    m_name = name;
    m_held.reset(new Held);
    std::string named = NamedIn(folder, name), native = ToNativePath(name.c_str());
    *error = "cannot make the folder " + Shown(named);
    m_held->parent = open(folder.empty() ? "." : ToNativePath(folder.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_held->parent < 0) return false;
    // Fails on anything already there, a link included.
    if (mkdirat(m_held->parent, native.c_str(), 0700) != 0) {
        if (errno == EEXIST) *error = "refused: it exists already; nothing is replaced: " + Shown(named);
        return false;
    }
    m_held->folder = openat(m_held->parent, native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_held->folder < 0) {
        // Not the folder made a moment ago: left to whoever put it there.
        m_held.reset();
        return false;
    }
    return true;
}

std::string WorkFolder::PathOf(const std::string& leaf) const {
    return m_held && m_held->folder >= 0 ? JoinPath(DescriptorPath(m_held->folder), leaf) : std::string();
}

bool WorkFolder::MoveOut(const std::string& leaf, const std::string& to, std::string* error) {
    std::string named = NamedIn(m_folder, to);
    *error = "cannot rename into place " + Shown(named);
    if (!m_held || m_held->folder < 0) return false;
    if (renameat2(m_held->folder, ToNativePath(leaf.c_str()).c_str(), m_held->parent, ToNativePath(to.c_str()).c_str(),
                  RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) *error = "refused: it exists already; nothing is replaced: " + Shown(named);
        return false;
    }
    // The rename lives in the folder: flushed, it survives a power loss.
    return FlushFile(m_held->parent);
}

std::string WorkFolder::Told(const std::string& message) const {
    if (!m_held || m_held->folder < 0) return message;
    // "HELD\NAME" to end of the message: NAME inside the work folder, named as every file
    // below a given folder is.
    std::string held = DescriptorPath(m_held->folder) + "\\";
    size_t at = message.find(held);
    if (at == std::string::npos) return message;
    std::string inside = Shown(m_name) + "\\" + message.substr(at + held.size());
    return message.substr(0, at) + inside + (m_folder.empty() ? "" : " (in " + Shown(m_folder) + ")");
}

namespace {

// Everything below the folder at, reached from it and never through a link.
void RemoveBelow(int at) {
    int listed = dup(at);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (!dir) {
        if (listed >= 0) close(listed);
        return;
    }
    // The copy shares the held descriptor's position, which an earlier listing left at the end.
    rewinddir(dir);
    std::vector<std::string> names = NamesListedIn(dir);
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Fd below(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.fd < 0) continue;
            RemoveBelow(below.fd);
        }
        unlinkat(at, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }
}

// The last part of a path in the system's form, and the folder that holds it.
void SplitNative(const std::string& native, std::string* parent, std::string* name) {
    size_t cut = native.rfind('/');
    *parent = cut == std::string::npos ? "." : cut == 0 ? "/" : native.substr(0, cut);
    *name = cut == std::string::npos ? native : native.substr(cut + 1);
}

}  // namespace

class OutputFolder::Held {
  public:
    int parent = -1;
    int folder = -1;
    std::string name;      // in parent, in the system's form
    std::string identity;  // of the folder made
    ~Held() {
        if (folder >= 0) close(folder);
        if (parent >= 0) close(parent);
    }
    // Whether name in parent is the held folder itself.
    bool Named(const std::string& as) const {
        struct stat st;
        return fstatat(parent, as.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
               IdentityOf(st) == identity;
    }
};

OutputFolder::OutputFolder() = default;
OutputFolder::~OutputFolder() = default;

bool OutputFolder::Make(const std::string& path, std::string* error) {
    m_path = path;
    m_held.reset(new Held);
    *error = "cannot make the folder " + Shown(path);
    std::string parent;
    SplitNative(ToNativePath(path.c_str()), &parent, &m_held->name);
    m_held->parent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_held->parent < 0 || m_held->name.empty()) return false;
    // Fails on anything already there, a link included.
    if (mkdirat(m_held->parent, m_held->name.c_str(), 0777) != 0) {
        if (errno == EEXIST) *error = "it exists already; nothing is replaced: " + Shown(path);
        m_held.reset();
        return false;
    }
    // The folder just made is ours and empty: anything else in its place by now is not, and is
    // left to whoever put it there.
    m_held->folder = openat(m_held->parent, m_held->name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ours = m_held->folder >= 0 && fstat(m_held->folder, &st) == 0 && S_ISDIR(st.st_mode) &&
                st.st_uid == geteuid();
    if (ours) {
        int listed = dup(m_held->folder);
        DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
        ours = dir != nullptr;
        if (dir) rewinddir(dir);
        while (dirent* entry = dir ? readdir(dir) : nullptr) {
            ours = ours &&
                   (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);
        }
        if (dir)
            closedir(dir);
        else if (listed >= 0)
            close(listed);
    }
    if (!ours) {
        *error =
            "the folder was replaced as soon as it was made; it is left as it is: " + Shown(path);
        m_held.reset();
        return false;
    }
    m_held->identity = IdentityOf(st);
    m_inside = DescriptorPath(m_held->folder);
    return true;
}

bool OutputFolder::StillNamed() const {
    return m_held && m_held->folder >= 0 && m_held->Named(m_held->name);
}

bool OutputFolder::RenameTo(const std::string& to, std::string* error) {
    std::string toParent, toName;
    SplitNative(ToNativePath(to.c_str()), &toParent, &toName);
    if (!StillNamed()) {
        *error =
            "the folder was replaced while make wrote in it; it is left as it is: " + Shown(m_path);
        return false;
    }
    // Over nothing, and of the name just checked, in the folder held since it was made.
    if (renameat2(m_held->parent, m_held->name.c_str(), m_held->parent, toName.c_str(),
                  RENAME_NOREPLACE) != 0) {
        *error = errno == EEXIST ? "it exists already; nothing is replaced: " + Shown(to)
                                 : "cannot rename " + Shown(m_path) + " to " + Shown(to);
        return false;
    }
    // Replaced between the look and the rename: what was renamed goes back.
    if (!m_held->Named(toName)) {
        renameat2(m_held->parent, toName.c_str(), m_held->parent, m_held->name.c_str(),
                  RENAME_NOREPLACE);
        *error =
            "the folder was replaced while make wrote in it; it is left as it is: " + Shown(m_path);
        return false;
    }
    m_held->name = toName;
    m_path = to;
    return true;
}

void OutputFolder::Remove() {
    if (!m_held || m_held->folder < 0) return;
    RemoveBelow(m_held->folder);
    if (StillNamed()) unlinkat(m_held->parent, m_held->name.c_str(), AT_REMOVEDIR);
    m_held.reset();
    m_inside.clear();
}

std::string OutputFolder::Told(const std::string& message) const {
    if (m_inside.empty()) return message;
    std::string told = message, held = m_inside + "\\", named = Shown(m_path) + "\\";
    for (size_t at = told.find(held); at != std::string::npos;
         at = told.find(held, at + named.size()))
        told.replace(at, held.size(), named);
    return told;
}

void StartTool() {
    UseCp932FileNames(true);
    // Blocks of up to 32 MiB (a pack's index, its survey) come from the heap and go back to
    // it, so that the next one reuses pages already touched: glibc would map each block of
    // 128 KiB or more afresh, and every new page costs a fault.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

namespace {

// The length of the UTF-8 character that starts text[at], and its code point; 0 when none
// starts there.
size_t Utf8CharAt(const std::string& text, size_t at, uint32_t* code) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    *code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next >> 6) != 2) return 0;
        *code = *code << 6 | (next & 0x3F);
    }
    return *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF) ? 0 : length;
}

// Path text (base/path_text.h) of a path in UTF-8: each character in code page 932 where
// it has an exact form there, an escape where it has none. False for bytes that are no UTF-8.
bool PathTextFromUtf8(const std::string& utf8, std::string* text) {
    std::string converted;
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        size_t length = Utf8CharAt(utf8, at, &code);
        if (length == 0) return false;
        std::string character = utf8.substr(at, length), cp932, back;
        if (Utf8ToCp932(character, &cp932) && Cp932ToUtf8(cp932, &back) && back == character) {
            converted += cp932;
        } else if (code >= 0x10000) {
            converted += PathEscape(uint16_t(0xD800 + ((code - 0x10000) >> 10)));
            converted += PathEscape(uint16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            converted += PathEscape(uint16_t(code));
        }
        at += length;
    }
    *text = converted;
    return true;
}

}  // namespace

bool ArgumentsAsPathText(int argc, char** argv, std::vector<std::string>* args, std::string* bad) {
    for (int i = 1; i < argc; ++i) {
        std::string converted;
        if (!PathTextFromUtf8(argv[i], &converted)) {
            *bad = EscapedControls(argv[i]);
            return false;
        }
        args->push_back(converted);
    }
    return true;
}

bool ReadTree(const std::string& root, Tree* tree, std::string* error, const std::function<void(uint64_t)>& listed) {
    *tree = Tree{};
    tree->root = root;
    std::string native = ToNativePath(root.c_str());
    Walk walk{RealPath(native), {}, tree, &listed};
    // Held from here on: every read starts at the root that was listed.
    int rootFd = walk.root.empty() ? -1 : open(walk.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        *error = "cannot read the folder: " + native + ": " + std::strerror(errno);
        return false;
    }
    tree->reader = std::make_shared<TreeReader>(rootFd);
    if (!ReadFolder(walk, native, "", "", error)) return false;
    auto byName = [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; };
    std::sort(tree->files.begin(), tree->files.end(), byName);
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(ToNativePath(path.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileLength(const std::string& path) {
    struct stat st;
    return stat(ToNativePath(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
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
        std::vector<std::string> names = NamesListedIn(dir);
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
    if (!IsFolder(path) || !PathTextFromUtf8(utf8, &converted)) return false;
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

namespace {

// Code page 932 as UTF-8; bytes that do not convert written as \xNN.
std::string Shown932(const std::string& name932) {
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

}  // namespace

std::string Shown(const std::string& name932) {
    // A path given to the tool may hold characters that code page 932 has no form for,
    // escaped (base/path_text.h): shown as the characters they are.
    if (name932.find(kPathEscape) == std::string::npos) return Shown932(name932);
    std::string shown;
    SplitPathText(
        name932, [&](const std::string& bytes) { shown += Shown932(bytes); },
        [&](const std::u16string& units) {
            for (size_t at = 0; at < units.size(); ++at) {
                uint32_t c = units[at];
                if (c >= 0xD800 && c <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (units[++at] - 0xDC00u);
                AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c, &shown);
            }
        });
    return EscapedControls(shown);
}

// A line of the program's own text (UTF-8 here) around names of the list (code page 932): each
// UTF-8 character stays, each code page 932 character, a lead byte with its second byte
// (which may be 0x5C), is shown as text.
std::string ShownMixedLine(const std::string& line) {
    std::string shown, names;
    for (size_t i = 0; i < line.size();) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool utf8 = n > 0 && i + n <= line.size() && LooksLikeUtf8(line.substr(i, n));
        if (c < 0x80 || utf8) {
            shown += Shown(names);
            names.clear();
            size_t take = utf8 ? n : 1;
            shown += c < 0x80 ? Shown(line.substr(i, 1)) : line.substr(i, take);
            i += take;
            continue;
        }
        size_t take = IsCp932LeadByte(c) && i + 1 < line.size() ? 2 : 1;
        names += line.substr(i, take);
        i += take;
    }
    return shown + Shown(names);
}

std::string ShownMixed(const std::string& text) {
    std::string shown;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        shown += ascii || LooksLikeUtf8(line) ? line : ShownMixedLine(line);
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
