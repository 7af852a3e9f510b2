#include "tools/patchkit/windows_names.h"

#include <cstring>
#include <vector>

#include "engine/list_names.h"
#include "base/path_text.h"

namespace {

// The path's components; a second byte 0x5C of a double-byte character is no separator.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsCp932LeadByte(c) && i + 1 < path.size()) {
            parts.back() += path.substr(i++, 2);
        } else if (c == '\\' || c == '/') {
            parts.emplace_back();
        } else {
            parts.back().push_back(char(c));
        }
    }
    return parts;
}

bool HoldsReservedCharacter(const std::string& component) {
    for (size_t i = 0; i < component.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(component[i]);
        if (IsCp932LeadByte(c) && i + 1 < component.size()) ++i;
        else if (std::strchr("<>:\"|?*", c) && c != 0) return true;
    }
    return false;
}

}  // namespace

bool HoldsControlCharacter(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20) return true;
    }
    return false;
}

std::string WindowsNameProblem(const std::string& path932) {
    for (const std::string& component : Components(path932)) {
        if (component.empty()) continue;
        if (IsWindowsDeviceName(component)) return "a device name to Windows (\"" + component.substr(0, component.find('.')) + "\")";
        if (component.back() == '.' || component.back() == ' ') return "Windows drops the dot or blank at its end";
        if (HoldsReservedCharacter(component)) return "Windows allows none of < > : \" | ? * in names";
    }
    return std::string();
}
