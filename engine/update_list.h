#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// One piece of the list as the reader sees it: a line, or a 255-byte part of a longer line.
struct ListPiece {
    std::string bytes;  // as read, its line feed included
    int line = 0;       // the line it belongs to, counted from 1
    bool continued = false;  // a further piece of a line longer than 255 bytes
    bool cut = false;        // its line goes on in the next piece
    char letter = 0;
    int items = 0;  // the letter and up to three fields, as the scan assigns them
    int words = 0;  // every field of the piece, those beyond the third included
    std::string fields[3];
};
std::vector<ListPiece> ReadListPieces(const std::string& bytes);

// How many fields an entry of the piece's letter takes into its columns, or -1 when the piece
// is dropped (an unknown letter, or too few fields).
int ColumnsTaken(const ListPiece& piece);

// Whether the names of an entry that become paths stay inside their folders.
bool EntryNamesStayInside(char letter, const std::string& arg1, const std::string& arg2);
