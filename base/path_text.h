#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Path text: code page 932 bytes, as the names of the update list and of packs are. A folder
// may hold characters that code page 932 has no form for (é, Hangul): each UTF-16 unit of
// such a character is kept as kPathEscape and four upper-case hex digits, so the folder
// reaches the file calls unchanged while list names are joined to it byte for byte. 0xFF is
// no character, lead byte or trail byte of code page 932, so it never stands inside a name.
constexpr char kPathEscape = '\xFF';
constexpr size_t kPathEscapeBytes = 5;

// The unit that an escape at text[at] stands for; false when none starts there. An escape
// never stands for an ASCII character.
bool PathEscapeAt(const std::string& text, size_t at, uint16_t* unit);
std::string PathEscape(uint16_t unit);

// The length as a 255-byte ANSI path buffer counts it: an escaped unit as two bytes, the
// width of a double-byte character, so a path all in code page 932 counts its bytes.
size_t PathTextLength(const std::string& text);

// The longest start of text whose length is at most maxLength, never ending inside an escape
// or between the two halves of an escaped surrogate pair.
std::string CutPathText(const std::string& text, size_t maxLength);

// Path text in its pieces, in order: each stretch without escapes as its bytes, and each run
// of escapes as its UTF-16 units (so the two halves of a surrogate pair come together).
void SplitPathText(const std::string& text, const std::function<void(const std::string&)>& plain,
                   const std::function<void(const std::u16string&)>& units);

// The path as Windows' own ANSI calls would give it: escaped characters in their best-fit
// code page 932 form ("?" where there is none); all other bytes unchanged.
std::string AnsiPathText(const std::string& text);

// Per platform: the code page 932 best-fit form of a run of UTF-16 units.
std::string AnsiFormOfUnits(const std::u16string& units);

// Whether Windows takes this component of a path for a device (CON, NUL, COM1...): the part
// before its first dot, blanks at the end dropped, compared without regard to case.
bool IsWindowsDeviceName(const std::string& component);
