#pragma once
#include <string>

// The registry as the install-folder lookup uses it: open a key under HKEY_LOCAL_MACHINE for
// reading, query a value into a buffer, close. Win32 implements it with RegOpenKeyExA,
// RegQueryValueExA and RegCloseKey; tests with a map.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual bool OpenKey(const std::string& subKey) = 0;
    // Copies the value's raw bytes into buffer (capacity bytes); false when the value is missing
    // or larger than the buffer. type receives the registry type (REG_SZ is 1).
    virtual bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) = 0;
    virtual void CloseKey() = 0;
};

constexpr unsigned kRegistryValueBuffer = 128;
constexpr char kSystemKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kFixedProgramFiles[] = "C:\\Program Files";

// The install folder text: the game key's "Directory" value unchanged, else Program Files
// followed by the sub-folder text. A value that cannot be read as text of at most 127 bytes
// counts as missing.
std::string FindInstallFolder(RegistryReader& registry, const std::string& gameKey,
                              const std::string& subFolder);
