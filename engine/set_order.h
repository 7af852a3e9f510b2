#pragma once
#include <cstdint>
#include <string>

#include "engine/digest_file.h"

// Numbered update sets ("patchkit make --split") are applied in order: set k refuses an install
// that set k-1 has not brought, before any change, and names set k-1.
//
// The tie is made of plain guard lines of "UpDate.sum" (engine/digest_file.h): for every
// destination that set k-1 writes (each loose file, each pack entry), set k carries a line
// whose old and new content are both the content set k-1 writes there. "Old or new" is then
// "what set k-1 brought", so every reader of format 2 and 3 already refuses an install without
// it; none needs a new kind of line. Each destination is written by one set only, so what set
// k-1 brought stays through the later sets: any set already applied, or all of them again,
// passes. Set k-1 itself refused to run before set k-2 had been brought, so one link of the
// chain is enough, and every destination of set k-1 rather than a few: a run of set k-1 that
// was stopped or cut off leaves some of them old, whatever order it wrote them in.
//
// Set k also carries a file of its own, kEarlierSetFileName, with the name of set k-1's folder
// as make wrote it, so that the stop can name the set to run first:
//
//   <name> CR LF          the name in code page 932, 1 to kMaxEarlierSetNameBytes bytes, no
//                         control byte (0x00 to 0x1F, 0x7F); nothing else
//
// Like every file that the run reads from the set it has a file line in "UpDate.sum", and is
// read only when that line is there: a program that does not know the file ignores it and
// stops on a tie with its text of another version. Without the file a tie stops so too.
constexpr char kEarlierSetFileName[] = "UpDate.req";
constexpr uint32_t kMaxEarlierSetNameBytes = 255;

// A guard line whose old and new content are the same: the set does not write that
// destination, it needs what an earlier set wrote there. A marker of a write in place
// (engine/loose_file.h) never vouches for such a line, since the set never writes it.
bool TiesToEarlierSet(const GuardLine& guard);

// The tie line for a destination (a loose file, or a pack and its entry) that the earlier set
// writes with this content.
GuardLine TieLine(const std::string& file, const std::string& entry, uint64_t size,
                  const uint8_t sha256[kDigestBytes]);

bool EarlierSetNameAllowed(const std::string& name);
// The file's bytes for a name that EarlierSetNameAllowed.
std::string FormatEarlierSetFile(const std::string& name);
// False for anything but one allowed name and its CR LF.
bool ParseEarlierSetFile(const std::string& bytes, std::string* name);
