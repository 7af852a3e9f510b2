#pragma once
#include <string>

// Whether the text's last character is a backslash, walking the text character by character
// in the system code page: the second byte of a double-byte character may be 0x5C too.
bool EndsInBackslash(const std::string& text);

// The chosen path as the folder field takes it: with one trailing backslash, unless empty.
std::string WithTrailingBackslash(const std::string& path);

// Whether the folder text names a folder absolutely: a drive letter, a colon and a backslash,
// or a UNC path. Anything else would be taken relative to the current folder, the update set.
bool IsAbsoluteFolderText(const std::string& text);
