#pragma once
#include <string>

// Names of the update list are code page 932 (Shift-JIS) bytes whatever the system: a lead
// byte 0x81-0x9F or 0xE0-0xFC starts a two-byte character, whose second byte may be 0x5C
// ("ソ", "表") without being a backslash.
bool IsCp932LeadByte(unsigned char c);

// Whether a name of the list stays inside its folder (the install folder or the update set)
// as the file it names: no leading backslash or slash, no colon (a drive or a stream), no
// component of dots that climbs out (".." and the forms Windows reads as it: "...", ".. "),
// and no byte 0xFF, which is no code page 932 text and starts the path text's escape of a
// folder's character.
bool StaysInsideItsFolder(const std::string& name);

// The name as Windows compares file names: ASCII, full-width Latin, Greek and Cyrillic letters
// folded to one case, character by character, so that the second byte of a double-byte
// character is never taken for a letter ("ア" 83 41 and "ヂ" 83 61 stay two names). Two names
// of one folder with the same folded form are one file there. Pack entry names fold otherwise,
// bytewise as the pack format says (pack/pack_format.h).
std::string WindowsFoldedName(const std::string& name932);
