#include "ui/folder_text.h"

#include "platform/os_services.h"

bool EndsInBackslash(const std::string& text) {
    size_t last = std::string::npos;
    for (size_t at = 0; at < text.size(); at += CharacterBytes(static_cast<uint8_t>(text[at]))) last = at;
    return last != std::string::npos && text[last] == '\\';
}

std::string WithTrailingBackslash(const std::string& path) {
    return path.empty() || EndsInBackslash(path) ? path : path + "\\";
}
