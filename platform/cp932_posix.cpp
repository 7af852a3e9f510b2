#include "platform/cp932_posix.h"

#include <iconv.h>

#include <cerrno>

namespace {

bool Convert(const char* to, const char* from, const std::string& text, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = &result[0];
    size_t outLeft = result.size();
    bool ok = iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &at, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return false;
    result.resize(result.size() - outLeft);
    *out = result;
    return true;
}

}  // namespace

bool Cp932ToUtf8(const std::string& text, std::string* out) { return Convert("UTF-8", "CP932", text, out); }
bool Utf8ToCp932(const std::string& text, std::string* out) { return Convert("CP932", "UTF-8", text, out); }
