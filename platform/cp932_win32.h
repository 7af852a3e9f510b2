#pragma once
#include <string>

// The program's texts, and names from the update list and packs, are code page 932 bytes
// whatever the system's code page: they meet Windows through its wide functions, converted
// here explicitly. A character that code page 932 cannot hold becomes what
// WideCharToMultiByte(932) makes of it. WideFrom932 also reads the escapes of path text
// (base/path_text.h), so a folder with such characters reaches the file calls and the
// prompts that name it as it was.
std::wstring WideFrom932(const std::string& text);
std::string To932(const std::wstring& text);
// Path text of a folder: code page 932 where it holds a character exactly, an escape where it
// does not; cut before a character that would take the length (PathTextLength) past maxLength:
// a window text read into a 256-byte buffer holds 255 bytes of code page 932.
std::string PathTextFrom(const std::wstring& text, size_t maxLength = std::string::npos);
