/*
 * Judges a folder text by its first three bytes alone, so "C:" and "C:game" both fail.
 */
#include "engine/folder_text.h"

bool IsAbsoluteFolderText(const std::string& text) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (text.size() >= 3 && letter(text[0]) && text[1] == ':' && text[2] == '\\') return true;
    return text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\';
}
