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

bool IsAbsoluteFolderText(const std::string& text) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (text.size() >= 3 && letter(text[0]) && text[1] == ':' && text[2] == '\\') return true;
    return text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\';
}
