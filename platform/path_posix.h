#pragma once
#include <cstdint>
#include <string>

// Names from the update list and pack paths are Windows paths: on POSIX a backslash separates
// folders just as a slash does.
//
// By default a name's bytes are the file system's (UTF-8 on the systems we test on). A tool
// that works on real update sets, whose names are code page 932 like the game's, switches the
// conversion on once at start, before any thread runs: names are then converted from 932 to
// UTF-8 at the file system. A name that does not convert is passed on unchanged, so it finds
// no file (its bytes are no valid UTF-8 name of one) instead of a wrong one. Escapes of path
// text (base/path_text.h), a folder's characters outside code page 932, become their
// UTF-8 form either way.
void UseCp932FileNames(bool on);
bool UsesCp932FileNames();
std::string ToNativePath(const char* path);

// Appends the code point c in UTF-8.
void AppendUtf8(uint32_t c, std::string* out);
