#pragma once
#include <cstdint>
#include <string>

constexpr int MAX_UPDATE_ENTRIES = 5000;

// The entry tables: one slot per entry of "UpDate.lst", in the order of its lines. Columns that
// an entry's letter does not use are empty.
extern char g_chCommand[MAX_UPDATE_ENTRIES];
extern std::string g_strArg1[MAX_UPDATE_ENTRIES];
extern std::string g_strArg2[MAX_UPDATE_ENTRIES];
extern std::string g_strArg3[MAX_UPDATE_ENTRIES];
extern int32_t g_nEntryCount;

// Reads "UpDate.lst" from the current folder into the tables. False when the list cannot be
// opened, yields no entry, holds more entries than the tables do, or names a file outside
// the install folder or the update set (then no entry counts).
bool LoadUpdateList();

// The same on a list's bytes; LoadUpdateList reads the file and calls this.
bool LoadUpdateListFrom(const std::string& bytes);
