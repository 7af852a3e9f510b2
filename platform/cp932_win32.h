#pragma once
#include <string>

// The program's texts, and names from the update list and packs, are code page 932 bytes
// whatever the system's code page: they meet Windows through its wide functions, converted
// here explicitly. A character that code page 932 cannot hold becomes what
// WideCharToMultiByte(932) makes of it.
std::wstring WideFrom932(const std::string& text);
std::string To932(const std::wstring& text);
// The same, cut to at most maxBytes bytes before a character that would not fit whole: a
// window text read into a 256-byte buffer holds 255 bytes of code page 932.
std::string To932Cut(const std::wstring& text, size_t maxBytes);
