#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "engine/list_names.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/cp932_win32.h"
#include "platform/file_identity.h"
#include "platform/system_dlls_win32.h"
#include "tools/patchkit/listing_entry.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Strict: a character that code page 932 has no form for fails instead of becoming "?".
bool Strict932(const std::wstring& wide, std::string* out) {
    if (wide.empty()) {
        out->clear();
        return true;
    }
    BOOL usedDefault = FALSE;
    int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                   &usedDefault);
    if (size <= 0 || usedDefault) return false;
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &bytes[0], size, nullptr,
                        &usedDefault);
    if (usedDefault) return false;
    *out = bytes;
    return true;
}

std::wstring Wide(const std::string& path932) { return WideFrom932(path932); }

// The final path of a file or folder, links and junctions resolved; empty when it leads nowhere.
std::wstring FinalPath(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring final(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &final[0], DWORD(final.size()), FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= final.size()) return std::wstring();
    final.resize(length);
    while (final.size() > 1 && final.back() == L'\\') final.pop_back();
    return final;
}

bool BelowWide(const std::wstring& inner, const std::wstring& outer) {
    return inner.size() > outer.size() + 1 && inner[outer.size()] == L'\\' &&
           CompareStringOrdinal(inner.data(), int(outer.size()), outer.data(), int(outer.size()), TRUE) == CSTR_EQUAL;
}

bool SameWide(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

struct Walk {
    std::wstring root;
    std::vector<std::wstring> open;
    Tree* tree;
    const std::function<void(uint64_t)>* listed;
};

// found932: where the folder lies, relative to the tree's real root ("" for the root).
bool ReadFolder(Walk& walk, const std::wstring& wide, const std::string& found932, const std::string& prefix,
                std::string* error) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder: " + To932(wide);
        return false;
    }
    struct Item {
        std::wstring name;
        DWORD attributes;
        DWORD reparseTag;
        uint64_t size;
    };
    std::vector<Item> items;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // dwReserved0 holds the reparse tag of a reparse point.
        DWORD tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
        items.push_back({name, found.dwFileAttributes, tag, uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Refusals in one order whatever the file system lists first.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    walk.open.push_back(FinalPath(wide));
    Tree* tree = walk.tree;
    // Refused names relative to the tree, as the set spells names, and the tree as given.
    std::string in = " (in " + Shown(tree->root) + ")";
    for (const Item& item : items) {
        std::wstring full = wide + L"\\" + item.name;
        std::string shownName = (prefix.empty() ? std::string() : Shown(prefix) + "\\") + EscapedControls(To932(item.name));
        std::string name932;
        if (!Strict932(item.name, &name932)) {
            tree->refused.push_back("name has no code page 932 form: " + shownName + in);
            continue;
        }
        ListingDecision decision = DecideListingEntry(item.attributes, item.reparseTag);
        if (decision.action == ListingAction::Refuse) {
            tree->refused.push_back("neither a file nor a folder (" + decision.kind + "): " + shownName + in);
            continue;
        }
        bool folder = decision.action == ListingAction::Folder;
        uint64_t size = item.size;
        std::string relative = prefix.empty() ? name932 : prefix + "\\" + name932;
        std::string at = found932.empty() ? name932 : found932 + "\\" + name932;
        if (decision.action == ListingAction::Link) {
            // Resolved once, here: what the link leads to now is what the tree holds.
            std::wstring target = FinalPath(full);
            if (target.empty()) {
                tree->refused.push_back("a link that leads nowhere: " + shownName + in);
                continue;
            }
            WIN32_FILE_ATTRIBUTE_DATA data{};
            bool looked = GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data) != 0;
            folder = looked && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
            bool loops = false;
            for (const std::wstring& at : walk.open) loops = loops || SameWide(at, target) || BelowWide(at, target);
            if (folder && loops) {
                tree->refused.push_back("a link to a folder that holds it: " + shownName + " -> " +
                                        EscapedControls(To932(target)) + in);
                continue;
            }
            if (!BelowWide(target, walk.root) || !Strict932(target.substr(walk.root.size() + 1), &at)) {
                tree->refused.push_back("a link that leads out of the tree: " + shownName + " -> " +
                                        EscapedControls(To932(target)) + in);
                continue;
            }
        }
        if (folder) {
            tree->folders.push_back(relative);
            if (!ReadFolder(walk, full, at, relative, error)) return false;
        } else {
            // The file the listing found, links resolved: the read must find the same.
            std::string identity;
            FileIdentityOf(JoinPath(tree->root, relative).c_str(), &identity);
            tree->files.push_back({relative, size, at, identity});
            if (*walk.listed) (*walk.listed)(size);
        }
    }
    walk.open.pop_back();
    return true;
}

bool RemoveWide(const std::wstring& wide) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    SetFileAttributesW(wide.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide.c_str()) != 0;
    // A junction or a link to a folder goes itself; what it leads to stays.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(wide.c_str()) != 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    for (const std::wstring& name : names) {
        if (!RemoveWide(wide + L"\\" + name)) return false;
    }
    return RemoveDirectoryW(wide.c_str()) != 0;
}

void Print(DWORD which, FILE* stream, const std::string& text) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows the text whatever its code page; a pipe gets the bytes.
        std::wstring wide = Wide(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void StartTool() { RestrictDllSearchToSystemFolder(); }

bool ArgumentsAsPathText(int /*argc*/, char** /*argv*/, std::vector<std::string>* args, std::string* bad) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        *bad = "(the command line)";
        return false;
    }
    for (int i = 1; i < count; ++i) args->push_back(PathTextFrom(wide[i]));
    LocalFree(wide);
    return true;
}

bool ReadTree(const std::string& root, Tree* tree, std::string* error, const std::function<void(uint64_t)>& listed) {
    *tree = Tree{};
    tree->root = root;
    std::wstring wide = Wide(root);
    while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    Walk walk{FinalPath(wide), {}, tree, &listed};
    if (walk.root.empty()) {
        *error = "cannot read the folder: " + root;
        return false;
    }
    if (!ReadFolder(walk, wide, "", "", error)) return false;
    auto byName = [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; };
    std::sort(tree->files.begin(), tree->files.end(), byName);
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

namespace {

std::vector<std::string> Parts932(const std::string& path);

// A handle of its own closed when it goes.
struct Held {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : handle(other.handle) { other.handle = INVALID_HANDLE_VALUE; }
    ~Held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Opens what lies at path itself, never what a link or junction there leads to, and tells
// what the walk does with it and which file it is. Held without sharing deletion, a folder
// on the way can be neither renamed nor replaced while the file below it is opened.
bool LookAtHandle(const std::string& path, Held* held, ListingDecision* decision, std::string* identity) {
    held->handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (held->handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held->handle, &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !GetFileInformationByHandleEx(held->handle, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    *decision = DecideListingEntry(info.dwFileAttributes, tag.ReparseTag);
    *identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
                std::to_string((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

}  // namespace

bool OpenTreeContent(const Tree& tree, const TreeFile& file, CFileHandle& handle, ContentRef* content,
                     std::string* error) {
    // From the root, each folder where the listing found it, then the file, each looked at
    // through a handle that follows no link: a folder or file put in the place of a listed one,
    // a link included, is not the one listed. A link the listing followed was resolved then
    // (file.found), once.
    std::vector<Held> held;
    std::string path = tree.root, identity;
    bool same = !file.found.empty();
    std::vector<std::string> parts = Parts932(file.found);
    for (size_t i = 0; same && i < parts.size(); ++i) {
        path = JoinPath(path, parts[i]);
        held.emplace_back();
        ListingDecision decision{};
        bool last = i + 1 == parts.size();
        same = LookAtHandle(path, &held.back(), &decision, &identity) &&
               decision.action == (last ? ListingAction::File : ListingAction::Folder) &&
               (!last || identity == file.identity);
    }
    // Opened by the name just checked, while the folders are held; the opened file must be the
    // one checked.
    if (same && OpenContent(path.c_str(), handle, content) && content->size == file.size && handle.Identity(path.c_str(), &identity) &&
        identity == file.identity)
        return true;
    handle.Close();
    *error = "the file changed after the tree was listed; nothing is read from it: " + Shown(NamedIn(tree.root, file.name));
    return false;
}

namespace {

// The parts of a code page 932 path between its separators.
std::vector<std::string> Parts932(const std::string& path) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (IsCp932LeadByte(static_cast<unsigned char>(c)) && i + 1 < path.size()) {
            parts.back() += path.substr(i++, 2);
        } else if (c == '/' || c == '\\') {
            if (!parts.back().empty()) parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

// named: the path as messages name it (NamedIn).
OutputPlace LookAtPath(const std::string& path, const std::string& named, bool folderWanted, std::string* refusal) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OutputPlace::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        *refusal = "a link inside the output folder, which is never followed: " + Shown(named);
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OutputPlace::Folder;
    else if (folderWanted) *refusal = "a file where a folder is needed: " + Shown(named);
    else return OutputPlace::File;
    return OutputPlace::Refused;
}

}  // namespace

OutputPlace LookAtOutput(const std::string& folder, const std::string& relative, std::string* refusal) {
    std::vector<std::string> parts = Parts932(relative);
    std::string path = folder, inside;
    for (size_t i = 0; i < parts.size(); ++i) {
        path = JoinPath(path, parts[i]);
        inside = JoinPath(inside, parts[i]);
        OutputPlace place = LookAtPath(path, NamedIn(folder, inside), i + 1 < parts.size(), refusal);
        if (i + 1 == parts.size() || place != OutputPlace::Folder) return place;
    }
    return OutputPlace::Missing;
}

bool OpenOutputFile(const std::string& folder, const std::string& relative, bool replace, CFileHandle& out,
                    std::string* error) {
    std::vector<std::string> parts = Parts932(relative);
    std::string path = folder, inside;
    *error = "cannot write " + Shown(NamedIn(folder, relative));
    if (parts.empty() || (!IsFolder(folder) && !MakeFolders(folder))) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        path = JoinPath(path, parts[i]);
        inside = JoinPath(inside, parts[i]);
        if (i + 1 < parts.size()) CreateDirectoryW(Wide(path).c_str(), nullptr);
        OutputPlace place = LookAtPath(path, NamedIn(folder, inside), i + 1 < parts.size(), error);
        if (place == OutputPlace::Refused || (i + 1 < parts.size() && place != OutputPlace::Folder)) return false;
        if (i + 1 == parts.size() && place == OutputPlace::File && !replace) return false;
        // A new file is made here, where nothing lies, not even a link that leads nowhere
        // (opening for writing would make the file it names).
        if (i + 1 == parts.size() && place == OutputPlace::Missing) {
            HANDLE made = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (made == INVALID_HANDLE_VALUE) return false;
            CloseHandle(made);
        }
    }
    if (!out.OpenWrite(path.c_str())) return false;
    // The name just opened, looked at itself: a link or junction put there since the look above
    // led the open elsewhere, and that file is left as it was, neither written nor cut.
    Held seen;
    ListingDecision decision{};
    std::string seenIdentity, openedIdentity;
    if (!LookAtHandle(path, &seen, &decision, &seenIdentity) || decision.action != ListingAction::File ||
        !out.Identity(path.c_str(), &openedIdentity) || openedIdentity != seenIdentity) {
        out.Close();
        if (decision.action == ListingAction::Link)
            *error = "a link inside the output folder, which is never followed: " + Shown(NamedIn(folder, relative));
        return false;
    }
    // A file cut to nothing and closed is written out at once by some file systems: a new file
    // is not cut.
    return out.LengthAtOpen() == 0 || out.SetLength(0);
}

bool KeepToOwner(CFileHandle&) { return true; }

class WorkFolder::Held {
public:
    HANDLE folder = INVALID_HANDLE_VALUE;
    ~Held() {
        if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    }
};

WorkFolder::WorkFolder() = default;

WorkFolder::~WorkFolder() {
    if (!m_held || m_held->folder == INVALID_HANDLE_VALUE) return;
    m_held.reset();
    RemoveTree(JoinPath(m_folder, m_name));
}

bool WorkFolder::Make(const std::string& folder, const std::string& name, std::string* error) {
    m_folder = folder;
    m_name = name;
    m_held.reset(new Held);
    std::string path = JoinPath(folder, name), named = NamedIn(folder, name);
    *error = "cannot make the folder " + Shown(named);
    // Fails on anything already there, a link or junction included.
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS) *error = "refused: it exists already; nothing is replaced: " + Shown(named);
        return false;
    }
    // Held without sharing deletion: the folder cannot be renamed away or replaced by a
    // junction while the file is written in it.
    HANDLE held = CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        m_held.reset();
        return false;
    }
    m_held->folder = held;
    return true;
}

std::string WorkFolder::PathOf(const std::string& leaf) const { return JoinPath(JoinPath(m_folder, m_name), leaf); }

bool WorkFolder::MoveOut(const std::string& leaf, const std::string& to, std::string* error) {
    std::string path = JoinPath(m_folder, to), named = NamedIn(m_folder, to);
    *error = "cannot rename into place " + Shown(named);
    if (!m_held || m_held->folder == INVALID_HANDLE_VALUE) return false;
    // Without MOVEFILE_REPLACE_EXISTING: whatever lies in its place by now stays.
    if (!MoveFileExW(Wide(PathOf(leaf)).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS) *error = "refused: it exists already; nothing is replaced: " + Shown(named);
        return false;
    }
    return true;
}

std::string WorkFolder::Told(const std::string& message) const { return message; }

namespace {

// The volume and file ID of what lies at path itself (never what a link or junction there
// leads to), when it is a folder and no reparse point; empty otherwise.
std::string FolderIdentity(const std::string& path) {
    HANDLE handle =
        CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    BY_HANDLE_FILE_INFORMATION info{};
    bool folder = GetFileInformationByHandle(handle, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(handle);
    if (!folder) return std::string();
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace

class OutputFolder::Held {
  public:
    HANDLE folder = INVALID_HANDLE_VALUE;
    std::string identity;  // of the folder made
    ~Held() { Release(); }
    void Release() {
        if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
        folder = INVALID_HANDLE_VALUE;
    }
};

OutputFolder::OutputFolder() = default;
OutputFolder::~OutputFolder() = default;

bool OutputFolder::Make(const std::string& path, std::string* error) {
    m_path = path;
    m_held.reset(new Held);
    *error = "cannot make the folder " + Shown(path);
    // Fails on anything already there, a link or junction included.
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            *error = "it exists already; nothing is replaced: " + Shown(path);
        m_held.reset();
        return false;
    }
    // Held without sharing deletion: the folder can be neither renamed away nor replaced by a
    // link or junction while make writes below it.
    HANDLE held = CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        *error =
            "the folder was replaced as soon as it was made; it is left as it is: " + Shown(path);
        m_held.reset();
        return false;
    }
    m_held->folder = held;
    m_held->identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
                       std::to_string((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    m_inside = path;
    return true;
}

bool OutputFolder::StillNamed() const {
    return m_held && !m_held->identity.empty() && FolderIdentity(m_path) == m_held->identity;
}

bool OutputFolder::RenameTo(const std::string& to, std::string* error) {
    if (!StillNamed()) {
        *error =
            "the folder was replaced while make wrote in it; it is left as it is: " + Shown(m_path);
        return false;
    }
    // Let go only for the rename, which the hold would refuse; without
    // MOVEFILE_REPLACE_EXISTING, whatever lies at to by now stays.
    m_held->Release();
    if (!MoveFileExW(Wide(m_path).c_str(), Wide(to).c_str(), 0)) {
        *error = GetLastError() == ERROR_ALREADY_EXISTS
                     ? "it exists already; nothing is replaced: " + Shown(to)
                     : "cannot rename " + Shown(m_path) + " to " + Shown(to);
        return false;
    }
    // Replaced in the moment it was let go: what was renamed goes back.
    if (FolderIdentity(to) != m_held->identity) {
        MoveFileExW(Wide(to).c_str(), Wide(m_path).c_str(), 0);
        *error =
            "the folder was replaced while make wrote in it; it is left as it is: " + Shown(m_path);
        return false;
    }
    m_path = to;
    m_inside = to;
    return true;
}

void OutputFolder::Remove() {
    if (!m_held) return;
    m_held->Release();
    // RemoveTree removes a link or junction itself, never what it leads to.
    if (StillNamed()) RemoveTree(m_path);
    m_held.reset();
    m_inside.clear();
}

std::string OutputFolder::Told(const std::string& message) const { return message; }

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t FileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool PathExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MakeFolders(const std::string& path) {
    std::wstring wide = Wide(path);
    for (size_t at = 1; at <= wide.size(); ++at) {
        if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
        std::wstring part = wide.substr(0, at);
        if (part.size() == 2 && part[1] == L':') continue;  // a drive
        CreateDirectoryW(part.c_str(), nullptr);
    }
    return IsFolder(path);
}

bool RemoveTree(const std::string& path) { return RemoveWide(Wide(path)); }

bool RenamePath(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FullFolderPath(const std::string& path, std::string* full) {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH || !IsFolder(path)) return false;
    std::string converted = PathTextFrom(buffer);
    *full = converted.back() == '\\' ? converted : converted + "\\";
    return true;
}

bool IsInside(const std::string& inner, const std::string& outer) {
    std::wstring in = Wide(inner);
    while (in.size() > 1 && (in.back() == L'\\' || in.back() == L'/')) in.pop_back();
    std::wstring real = FinalPath(in), out = FinalPath(Wide(outer));
    if (real.empty()) {
        // Not there yet: its parent's final path and its own name.
        size_t cut = in.find_last_of(L"\\/");
        std::wstring parent = FinalPath(cut == std::wstring::npos ? L"." : in.substr(0, cut + (cut == 0 || in[cut - 1] == L':')));
        if (parent.empty()) return false;
        real = parent + L"\\" + in.substr(cut == std::wstring::npos ? 0 : cut + 1);
    }
    return !out.empty() && BelowWide(real, out);
}

const bool kWindowsFileNames = true;

bool ChangeFolder(const std::string& path) { return SetCurrentDirectoryW(Wide(path).c_str()) != 0; }

std::string Shown(const std::string& name932) { return EscapedControls(name932); }
std::string ShownMixed(const std::string& text) { return text; }

std::string ConsoleTextAsUtf8(const std::string& text) {
    std::wstring wide = Wide(text);
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

void PrintOut(const std::string& text) { Print(STD_OUTPUT_HANDLE, stdout, text); }
void PrintErr(const std::string& text) {
    std::fflush(stdout);
    Print(STD_ERROR_HANDLE, stderr, text);
}
bool ErrIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string ShownUtf8(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0) return utf8;
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], size);
    return EscapedControls(To932(wide));
}
