#include "platform/path_posix.h"

#include "platform/cp932_posix.h"

namespace {
bool g_bCp932FileNames = false;
}

void UseCp932FileNames(bool on) { g_bCp932FileNames = on; }
bool UsesCp932FileNames() { return g_bCp932FileNames; }

std::string ToNativePath(const char* path) {
    std::string native(path);
    // Converted first: the second byte of a double-byte character may be 0x5C.
    if (g_bCp932FileNames) Cp932ToUtf8(path, &native);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}
