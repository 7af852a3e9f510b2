/*
 * Builds paths, message names and printable text by string work alone, and holds the hook through
 * which test builds run a shell command.
 */
#include "tools/patchkit/tool_fs.h"

#include <cstdio>
#include <cstdlib>

#include "engine/list_names.h"

namespace {

// Whether the path's last character is a separator: the second byte of a double-byte character
// may be 0x5C ("表" is 95 5C) without being one.
bool EndsInSeparator(const std::string& path) {
    bool separator = false;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool pair = IsCp932LeadByte(c) && i + 1 < path.size();
        // Overwritten at each character, so the last one decides; an empty path gives false.
        separator = !pair && (c == '\\' || c == '/');
        if (pair) ++i;
    }
    return separator;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // "out" and "a" give "out\a", while "out/" and "a" give "out/a".
    return EndsInSeparator(folder) ? folder + name : folder + "\\" + name;
}

std::string NamedIn(const std::string& folder, const std::string& relative) {
    return folder.empty() ? relative : relative + " (in " + folder + ")";
}

std::string EscapedControls(const std::string& text) {
    std::string escaped;
    // Unsigned, since as negative chars the bytes from 0x80 up would pass the test below 0x20 and
    // be escaped; 0x1B becomes the four characters \x1B.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            escaped += hex;
        } else {
            escaped.push_back(char(c));
        }
    }
    return escaped;
}

void RunTestHook(const char* name) {
#ifdef PATCHKIT_TEST_HOOKS
    const char* command = std::getenv((std::string("PATCHKIT_TEST_HOOK_") + name).c_str());
    // A failing command is only reported, and the caller goes on.
    if (command && *command && std::system(command) != 0) PrintErr(std::string("patchkit: the test hook failed: ") + name + "\n");
#else
    static_cast<void>(name);
#endif
}
