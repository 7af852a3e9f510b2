#include "tools/patchkit/tool_fs.h"

#include <cstdio>
#include <cstdlib>

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

std::string EscapedControls(const std::string& text) {
    std::string escaped;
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
    const char* command = std::getenv((std::string("PATCHKIT_TEST_HOOK_") + name).c_str());
    if (command && *command && std::system(command) != 0) PrintErr(std::string("patchkit: the test hook failed: ") + name + "\n");
}
