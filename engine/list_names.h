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

// The name as Windows compares file names, which it holds in Unicode: every character that
// code page 932 spells twice (NEC row 13 and JIS row 2, NEC's copy of the IBM extensions at
// 0xED40-0xEEFC and the IBM codes 0xFA40-0xFC4B, e.g. "∵" 81E6, 879A and FA5B) taken in one
// spelling, and letters folded to one case (ASCII, full-width Latin, Greek, Cyrillic, the Roman
// numerals "Ⅰ"-"Ⅹ" and "ⅰ"-"ⅹ"), character by character, so that the second byte of a
// double-byte character is never taken for a letter ("ア" 83 41 and "ヂ" 83 61 stay two names).
// All else, a lone first byte at the end among it, stays as it is. Two names of one folder with
// the same folded form are one file there. Only a key to compare: never written anywhere. Pack
// entry names fold otherwise, bytewise as the pack format says (pack/pack_format.h).
std::string WindowsFoldedName(const std::string& name932);
