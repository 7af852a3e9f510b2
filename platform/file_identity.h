#pragma once
#include <cstdint>
#include <string>

// Which file a path names, whatever its spelling (separators, letter case, "..", links):
// volume serial and file index on Windows, device and inode on POSIX, as one text key.
// False, with the last error, when the file cannot be looked at (missing, say).
bool FileIdentityOf(const char* path, std::string* identity);

// The same key for a file already open (nativeHandle, a CFileHandle's) through openedAs.
bool IdentityOfOpenFile(std::intptr_t nativeHandle, const char* openedAs, std::string* identity);
