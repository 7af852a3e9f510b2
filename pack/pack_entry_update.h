#pragma once
#include <cstdint>

class CPackFile;

// The current source pack of the run, chosen by the last P entry; null when none is chosen.
extern CPackFile* g_pSourcePack;
// Loose files and pack entries actually written during the run.
extern uint32_t g_nUpdatedCount;

// Puts the content of sourceName (an entry of g_pSourcePack first, else a file) into the pack
// at packPath as the entry entryName. Equal content leaves the pack untouched; changed content
// repoints the entry, a missing entry is added. All new bytes are written before the index or
// header that makes them count. True when nothing more is to be done; false, with the last
// error as the failing call left it, when the content could not be written.
bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName);
