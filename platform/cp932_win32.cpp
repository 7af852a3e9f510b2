#include "platform/cp932_win32.h"

#include <windows.h>

namespace {
constexpr UINT kGameCodePage = 932;
}

std::wstring WideFrom932(const std::string& text) {
    if (text.empty()) return std::wstring();
    int size = MultiByteToWideChar(kGameCodePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(kGameCodePage, 0, text.data(), int(text.size()), &wide[0], size);
    return wide;
}

std::string To932(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(kGameCodePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(kGameCodePage, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

std::string To932Cut(const std::wstring& text, size_t maxBytes) {
    std::string bytes = To932(text);
    size_t keep = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t width = IsDBCSLeadByteEx(kGameCodePage, static_cast<BYTE>(bytes[at])) ? 2 : 1;
        if (at + width > maxBytes) break;
        at += width;
        keep = at;
    }
    bytes.resize(keep < bytes.size() ? keep : bytes.size());
    return bytes;
}
