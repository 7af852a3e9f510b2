#pragma once
#include <string>

// Names from the update list and pack paths are Windows paths: on POSIX a backslash separates
// folders just as a slash does.
std::string ToNativePath(const char* path);
