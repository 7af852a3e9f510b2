#include "engine/list_names.h"

#include <cstdint>

#include "platform/path_text.h"

bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

namespace {

// Windows drops trailing dots and blanks of a path component, so a component made of dots and
// blanks with at least two dots means the parent folder.
bool ClimbsUp(const std::string& component) {
    size_t dots = 0;
    for (char c : component) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

}  // namespace

bool StaysInsideItsFolder(const std::string& name) {
    std::string component;
    for (size_t at = 0; at < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[at]);
        size_t width = IsCp932LeadByte(c) && at + 1 < name.size() ? 2 : 1;
        if (width == 1 && (c == '\\' || c == '/')) {
            if (at == 0 || ClimbsUp(component)) return false;
            component.clear();
        } else if (width == 1 && (c == ':' || c == static_cast<unsigned char>(kPathEscape))) {
            return false;
        } else {
            component.append(name, at, width);
        }
        at += width;
    }
    return !ClimbsUp(component);
}

std::string WindowsFoldedName(const std::string& name932) {
    std::string folded = name932;
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(folded[i]);
        if (IsCp932LeadByte(c) && i + 1 < folded.size()) {
            unsigned char t = static_cast<unsigned char>(folded[i + 1]);
            if (c == 0x82 && t >= 0x60 && t <= 0x79) t = uint8_t(t + 0x21);       // Ａ-Ｚ
            else if (c == 0x83 && t >= 0x9F && t <= 0xB6) t = uint8_t(t + 0x20);  // Α-Ω
            else if (c == 0x84 && t >= 0x40 && t <= 0x4E) t = uint8_t(t + 0x30);  // А-Н (0x847F is unused)
            else if (c == 0x84 && t >= 0x4F && t <= 0x60) t = uint8_t(t + 0x31);  // О-Я
            folded[++i] = char(t);
        } else if (c >= 'A' && c <= 'Z') {
            folded[i] = char(c - 'A' + 'a');
        }
    }
    return folded;
}
