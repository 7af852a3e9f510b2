#pragma once
#include <string>

// Code page 932 (the game's Shift-JIS, with Microsoft's extensions) to and from UTF-8 through
// glibc's iconv. False when the text holds a byte or character that the other side has no
// form for; *out is then left as it was.
bool Cp932ToUtf8(const std::string& text, std::string* out);
bool Utf8ToCp932(const std::string& text, std::string* out);
