#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/cp932_win32.h"
#include "ui/system_dlls.h"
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

bool ReadFolder(const std::wstring& wide, const std::string& prefix, Tree* tree, std::string* error) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder: " + To932(wide);
        return false;
    }
    struct Item {
        std::wstring name;
        bool folder;
    };
    std::vector<Item> items;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        items.push_back({name, folder});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const Item& item : items) {
        std::wstring full = wide + L"\\" + item.name;
        std::string name932;
        if (!Strict932(item.name, &name932)) {
            *error = "name has no code page 932 form: " + To932(full);
            return false;
        }
        std::string relative = prefix.empty() ? name932 : prefix + "\\" + name932;
        if (item.folder) {
            tree->folders.push_back(relative);
            if (!ReadFolder(full, relative, tree, error)) return false;
        } else {
            tree->files.push_back({relative});
        }
    }
    return true;
}

bool RemoveWide(const std::wstring& wide) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    SetFileAttributesW(wide.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide.c_str()) != 0;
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

bool ArgumentsAs932(int /*argc*/, char** /*argv*/, std::vector<std::string>* args, std::string* bad) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return false;
    bool ok = true;
    for (int i = 1; i < count && ok; ++i) {
        std::string converted;
        ok = Strict932(wide[i], &converted);
        if (ok) args->push_back(converted);
        else *bad = To932(wide[i]);
    }
    LocalFree(wide);
    return ok;
}

bool ReadTree(const std::string& root, Tree* tree, std::string* error) {
    tree->files.clear();
    tree->folders.clear();
    std::wstring wide = Wide(root);
    while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    if (!ReadFolder(wide, "", tree, error)) return false;
    auto byName = [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; };
    std::sort(tree->files.begin(), tree->files.end(), byName);
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
    std::string converted;
    if (length == 0 || length >= MAX_PATH || !IsFolder(path) || !Strict932(buffer, &converted)) return false;
    *full = converted.back() == '\\' ? converted : converted + "\\";
    return true;
}

bool ChangeFolder(const std::string& path) { return SetCurrentDirectoryW(Wide(path).c_str()) != 0; }

std::string Shown(const std::string& name932) { return name932; }
std::string ShownMixed(const std::string& text) { return text; }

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
    return To932(wide);
}
