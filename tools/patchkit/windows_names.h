#pragma once
#include <string>

#include "engine/list_names.h"  // WindowsFoldedName

// Names of an install folder as a player's Windows will hold them. Names are code page 932
// bytes with backslashes between folders; engine/list_names.h folds them as Windows compares them.

// Why Windows would make another file of this path than the one meant (a device name, a
// trailing dot or blank it drops, a character it does not allow), or empty when it would not.
std::string WindowsNameProblem(const std::string& path932);
// Whether the name holds a byte 0x00 to 0x1F: the list reader ends a line or the whole list at
// some of them, and none belongs in a file name.
bool HoldsControlCharacter(const std::string& name);
