#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The list's name in the update set and in the install folder.
constexpr char kUpdateListName[] = "UpDate.lst";
// A list yields at most this many entries; a longer one is refused whole.
constexpr int MAX_UPDATE_ENTRIES = 5000;
// The list is read in pieces of at most 255 bytes, a piece's line feed included: a longer line
// is read as several pieces, each one scanned as a line of its own.
constexpr size_t kListPieceBytes = 255;
// The longest line that is read as one piece, without its line end.
constexpr size_t kMaxListLineBytes = kListPieceBytes - 1;

// One entry of the list, in the order of its lines. Fields that an entry's letter does not
// use are empty.
struct ListEntry {
    char letter = 0;     // C, R, I, P, E, N, or D and J (below)
    std::string name;    // C, R, D: the file (in both folders); P: the source pack; I, J: the destination pack
    std::string source;  // I, J: the source (the entry's name when the line gives none)
    std::string entry;   // I, J: the entry inside the destination pack
    int line = 0;        // the line it was read from, counted from 1

    // The name of the content that the entry writes: the file of C, R and D, the source of I
    // and J; empty for the other letters.
    const std::string& SourceName() const;
};

// Deltas: D is R, and J is I, whose source is no content but a delta that rebuilds it from
// what the destination holds before the update (delta/delta.h). Its base and the content it
// makes are recorded in "UpDate.sum" (engine/delta_records.h), without which such a list is
// refused; programs before deltas skip both letters, and stop on that file's format first.
constexpr char kLooseDeltaLetter = 'D';
constexpr char kPackDeltaLetter = 'J';
inline bool IsDeltaLetter(char letter) { return letter == kLooseDeltaLetter || letter == kPackDeltaLetter; }
// The letter that an entry writes its destination as: D as R, J as I, the others as themselves.
inline char KindOf(char letter) {
    return letter == kLooseDeltaLetter ? 'R' : letter == kPackDeltaLetter ? 'I' : letter;
}

struct UpdateList {
    std::vector<ListEntry> entries;

    int Count() const { return int(entries.size()); }
    const ListEntry& operator[](int i) const { return entries[size_t(i)]; }
};

// Parses a list's bytes. False when it yields no entry, more than MAX_UPDATE_ENTRIES, or names
// a file outside the install folder or the update set: the list then holds no entry.
bool ParseUpdateList(const std::string& bytes, UpdateList* list);

// Reads kUpdateListName from the current folder and parses it; false also when it cannot be
// opened.
bool LoadUpdateList(UpdateList* list);

// The text of the list line of an entry, without its line end: the letter and its fields,
// separated by tabs. Lists are written with kListLineEnd after each line.
std::string ListLine(const ListEntry& entry);
constexpr char kListLineEnd[] = "\r\n";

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

// How many fields an entry of the piece's letter takes, or -1 when the piece is dropped (an
// unknown letter, or too few fields).
int ColumnsTaken(const ListPiece& piece);

// The entry that an accepted piece makes (ColumnsTaken >= 0).
ListEntry EntryOf(const ListPiece& piece);

// Whether the names of an entry that become paths stay inside their folders.
bool EntryNamesStayInside(const ListEntry& entry);
