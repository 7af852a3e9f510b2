#pragma once
#include <string>

// On 64-bit Windows HKEY_LOCAL_MACHINE\SOFTWARE has two views. The game's installer is a
// 32-bit program and wrote its key into the 32-bit one (WOW6432Node), where "ProgramFilesDir"
// is also the x86 Program Files folder. On 32-bit Windows both views are the one registry.
enum class RegistryView { Bit32, Bit64 };

// The registry as the install-folder lookup uses it: open a key under HKEY_LOCAL_MACHINE in
// one view for reading, query a value into a buffer, close. Win32 implements it with
// RegOpenKeyEx (KEY_WOW64_32KEY or KEY_WOW64_64KEY), RegQueryValueEx and RegCloseKey; tests
// with a map.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual bool OpenKey(const std::string& subKey, RegistryView view) = 0;
    // Copies the value's raw bytes into buffer (capacity bytes); false when the value is missing
    // or larger than the buffer. type receives the registry type (REG_SZ is 1).
    virtual bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) = 0;
    virtual void CloseKey() = 0;
};

constexpr unsigned kRegistryValueBuffer = 128;
constexpr char kSystemKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kFixedProgramFiles[] = "C:\\Program Files";

// The install folder text: the game key's "Directory" value unchanged, from the 32-bit view,
// else from the 64-bit view; else the 32-bit view's Program Files followed by the sub-folder
// text. A value that is not text of 1 to 127 bytes is not usable: an empty one would make the
// run work on the current folder.
std::string FindInstallFolder(RegistryReader& registry, const std::string& gameKey,
                              const std::string& subFolder);

// The game's program, whose presence marks the install folder. The dialog loads the name from
// its string table (IDS_GAME_EXE), which holds the same; patchkit has no string table.
constexpr char kGameProgramName[] = "Tovalune.exe";

// Whether an update run may start on an install folder text (a folder followed by its
// separator), as "実行" decides it for the dialog and patchkit decides it for apply and check:
// the text names its folder absolutely (a relative one would be looked up from the update set,
// which may ship the game's program), the game's program lies there, and the folder is not the
// update set itself (whose files the run would compare with themselves). updateSet: the update
// set's folder, as a path the file calls take (the dialog's current folder).
enum class InstallFolderFit { Taken, NoGameProgram, UpdateSetItself };
InstallFolderFit FitOfInstallFolder(const std::string& folderText, const std::string& gameProgram,
                                    const std::string& updateSet);
