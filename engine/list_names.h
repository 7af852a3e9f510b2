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
