#include "platform/cp932_win32.h"

#include <windows.h>

#include "base/path_text.h"

namespace {
constexpr UINT kGameCodePage = 932;

std::wstring WideFromPlain932(const char* text, size_t length) {
    if (length == 0) return std::wstring();
    int size = MultiByteToWideChar(kGameCodePage, 0, text, int(length), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(kGameCodePage, 0, text, int(length), &wide[0], size);
    return wide;
}

// The code page 932 bytes of one character when they give that character back, else empty.
std::string Exact932(wchar_t c) {
    BOOL usedDefault = FALSE;
    char bytes[4] = {};
    int size = WideCharToMultiByte(kGameCodePage, WC_NO_BEST_FIT_CHARS, &c, 1, bytes, sizeof bytes, nullptr,
                                   &usedDefault);
    // The escape's byte stands for no character of a path text (Windows gives U+F8F3 this
    // byte): such a character is escaped like any other without an exact form.
    if (size <= 0 || usedDefault || std::string(bytes, size_t(size)).find(kPathEscape) != std::string::npos)
        return std::string();
    wchar_t back = 0;
    if (MultiByteToWideChar(kGameCodePage, MB_ERR_INVALID_CHARS, bytes, size, &back, 1) != 1 || back != c)
        return std::string();
    return std::string(bytes, size_t(size));
}
}  // namespace

std::wstring WideFrom932(const std::string& text) {
    std::wstring wide;
    SplitPathText(
        text, [&](const std::string& bytes) { wide += WideFromPlain932(bytes.data(), bytes.size()); },
        [&](const std::u16string& units) { wide.append(units.begin(), units.end()); });
    return wide;
}

std::string PathTextFrom(const std::wstring& text, size_t maxLength) {
    std::string path;
    size_t length = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        std::string bytes = Exact932(text[at]);
        if (bytes.empty()) {
            bytes = PathEscape(uint16_t(text[at]));
            // A surrogate pair is one character: both halves fit, or neither.
            if (text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size())
                bytes += PathEscape(uint16_t(text[++at]));
        }
        size_t width = PathTextLength(bytes);
        if (length + width > maxLength) break;
        path += bytes;
        length += width;
    }
    return path;
}

std::string AnsiFormOfUnits(const std::u16string& units) {
    return To932(std::wstring(units.begin(), units.end()));
}

std::string To932(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(kGameCodePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(kGameCodePage, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

