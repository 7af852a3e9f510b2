#pragma once
#include <string>

// Whether the folder text names a folder absolutely: a drive letter, a colon and a backslash,
// or a UNC path. Anything else would be taken relative to the current folder, the update set.
bool IsAbsoluteFolderText(const std::string& text);
