#pragma once
#include <string>

// Path and text buffers of the run hold 255 characters.
constexpr size_t kMaxFullPath = 255;

// The install folder text followed directly by a relative name, both path text
// (base/path_text.h): the name's code page 932 bytes join the folder unchanged. False,
// with the last error ERROR_FILENAME_EXCED_RANGE, when the result would not fit into a path
// buffer (a character outside code page 932 counts as two bytes).
bool BuildFullPath(const std::string& installFolder, const std::string& name, std::string* fullPath);
