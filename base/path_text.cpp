#include "base/path_text.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool PathEscapeAt(const std::string& text, size_t at, uint16_t* unit) {
    if (at + kPathEscapeBytes > text.size() || text[at] != kPathEscape) return false;
    uint16_t value = 0;
    for (size_t i = 1; i < kPathEscapeBytes; ++i) {
        int digit = HexValue(text[at + i]);
        if (digit < 0) return false;
        value = uint16_t(value * 16 + digit);
    }
    // Only a character outside ASCII is ever escaped. A list name is checked byte by byte to
    // stay in its folder, so no escape may stand for a dot, a separator or a colon.
    if (value < 0x80) return false;
    *unit = value;
    return true;
}

std::string PathEscape(uint16_t unit) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string escape(1, kPathEscape);
    for (int shift = 12; shift >= 0; shift -= 4) escape.push_back(kDigits[(unit >> shift) & 0xF]);
    return escape;
}

size_t PathTextLength(const std::string& text) {
    size_t length = 0;
    uint16_t unit = 0;
    for (size_t at = 0; at < text.size();) {
        bool escaped = PathEscapeAt(text, at, &unit);
        length += escaped ? 2 : 1;
        at += escaped ? kPathEscapeBytes : 1;
    }
    return length;
}

std::string CutPathText(const std::string& text, size_t maxLength) {
    size_t length = 0, at = 0;
    uint16_t unit = 0, low = 0;
    while (at < text.size()) {
        size_t bytes = 1, width = 1;
        if (PathEscapeAt(text, at, &unit)) {
            bytes = kPathEscapeBytes;
            width = 2;
            if (unit >= 0xD800 && unit <= 0xDBFF && PathEscapeAt(text, at + bytes, &low)) {
                bytes += kPathEscapeBytes;
                width += 2;
            }
        }
        if (length + width > maxLength) break;
        length += width;
        at += bytes;
    }
    return text.substr(0, at);
}

void SplitPathText(const std::string& text, const std::function<void(const std::string&)>& plain,
                   const std::function<void(const std::u16string&)>& units) {
    std::u16string run;
    size_t from = 0, at = 0;
    uint16_t unit = 0;
    while (at < text.size()) {
        if (!PathEscapeAt(text, at, &unit)) {
            ++at;
            continue;
        }
        if (at > from) plain(text.substr(from, at - from));
        while (PathEscapeAt(text, at, &unit)) {
            run.push_back(char16_t(unit));
            at += kPathEscapeBytes;
        }
        units(run);
        run.clear();
        from = at;
    }
    if (at > from) plain(text.substr(from, at - from));
}

std::string AnsiPathText(const std::string& text) {
    std::string ansi;
    SplitPathText(
        text, [&](const std::string& bytes) { ansi += bytes; },
        [&](const std::u16string& units) { ansi += AnsiFormOfUnits(units); });
    return ansi;
}

bool IsWindowsDeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
           base[3] <= '9';
}
