#pragma once
#include <string>

struct ContentRef;

// Writes content as a new file at path (parent folders made as needed), replacing what was there.
bool WriteContentFile(const std::string& path, const ContentRef& content);

// Compares two contents chunk by chunk, as SameContent does. When they differ, the newer one
// is written to outPath while it is read, so a changed file is read once: only the equal part
// before the first difference is read again. *differ tells which; false when a read or the
// write failed.
bool CopyIfDifferent(const ContentRef& older, const ContentRef& newer, const std::string& outPath, bool* differ);
