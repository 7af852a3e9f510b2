#include "platform/cp932_posix.h"

#include <algorithm>
#include <cstdint>

#include <iconv.h>

#include "base/path_text.h"


namespace {

// iconv_open loads and looks up a conversion: each thread keeps its two descriptors, since
// names are converted at every file operation of the tools.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != kNone) iconv_close(m_cd);
    }
    bool Convert(const std::string& text, std::string* out) {
        if (m_cd == kNone) return false;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::string result(text.size() * 3 + 4, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* at = &result[0];
        size_t outLeft = result.size();
        if (iconv(m_cd, &in, &inLeft, &at, &outLeft) == kFailed || iconv(m_cd, nullptr, nullptr, &at, &outLeft) == kFailed)
            return false;
        result.resize(result.size() - outLeft);
        *out = result;
        return true;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    static constexpr size_t kFailed = static_cast<size_t>(-1);
    iconv_t m_cd;
};

// ASCII bytes are the same in both encodings: most names and paths need no conversion.
bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

}  // namespace

bool Cp932ToUtf8(const std::string& text, std::string* out) {
    if (IsAscii(text)) {
        *out = text;
        return true;
    }
    thread_local Converter converter("UTF-8", "CP932");
    return converter.Convert(text, out);
}

bool Utf8ToCp932(const std::string& text, std::string* out) {
    if (IsAscii(text)) {
        *out = text;
        return true;
    }
    thread_local Converter converter("CP932", "UTF-8");
    return converter.Convert(text, out);
}

std::string AnsiFormOfUnits(const std::u16string& units) {
    // iconv has no best-fit table: each character becomes the default "?".
    std::string ansi;
    for (size_t at = 0; at < units.size(); ++at) {
        bool pair = units[at] >= 0xD800 && units[at] <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                    units[at + 1] <= 0xDFFF;
        if (pair) ++at;
        ansi.push_back('?');
    }
    return ansi;
}
