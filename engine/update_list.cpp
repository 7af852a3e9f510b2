#include "engine/update_list.h"

#include <cstdio>
#include <cstring>

#include "engine/list_names.h"

char g_chCommand[MAX_UPDATE_ENTRIES];
std::string g_strArg1[MAX_UPDATE_ENTRIES];
std::string g_strArg2[MAX_UPDATE_ENTRIES];
std::string g_strArg3[MAX_UPDATE_ENTRIES];
int32_t g_nEntryCount = 0;

namespace {

// The list has always been read in text mode with fgets into 256 bytes and scanned with
// "%c\t%s\t%s\t%s\n". Both are done here by hand, so that every platform gives the same entries
// for the same bytes:
// - text mode: CR LF reads as LF, and a 0x1A byte ends the file;
// - a piece is up to and including the next LF, at most 255 bytes, so a longer line is read
//   as several pieces, each one scanned as a line of its own;
// - the letter is the piece's first byte, whatever it is; a field is a run of bytes that are
//   not white space, and any run of white space (possibly none after the letter) separates;
// - a zero byte ends the piece for the scan.
constexpr size_t kPieceSize = 255;

std::string TextModeBytes(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1A') break;
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    return text;
}

bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

ListPiece ScanPiece(const char* piece, size_t length) {
    ListPiece scanned;
    scanned.bytes.assign(piece, length);
    const void* zero = std::memchr(piece, 0, length);
    if (zero) length = static_cast<const char*>(zero) - piece;
    if (length == 0) return scanned;
    scanned.letter = piece[0];
    scanned.items = 1;
    size_t at = 1;
    while (true) {
        while (at < length && IsScanSpace(piece[at])) ++at;
        if (at == length) break;
        size_t start = at;
        while (at < length && !IsScanSpace(piece[at])) ++at;
        if (scanned.words < 3) {
            scanned.fields[scanned.words].assign(piece + start, at - start);
            ++scanned.items;
        }
        ++scanned.words;
    }
    return scanned;
}

enum class Accepted { No, Yes, TableFull };

// An accepted piece fills the slot at g_nEntryCount.
Accepted Accept(const ListPiece& s) {
    int columns = ColumnsTaken(s);
    if (columns < 0) return Accepted::No;
    if (g_nEntryCount >= MAX_UPDATE_ENTRIES) return Accepted::TableFull;
    int slot = g_nEntryCount;
    g_strArg1[slot].clear();
    g_strArg2[slot].clear();
    g_strArg3[slot].clear();
    g_chCommand[slot] = s.letter;
    if (columns >= 1) g_strArg1[slot] = s.fields[0];
    if (columns == 3) {
        g_strArg2[slot] = s.fields[1];
        // An I line with two fields names the source and the entry alike.
        g_strArg3[slot] = s.items == 3 ? s.fields[1] : s.fields[2];
    }
    ++g_nEntryCount;
    return Accepted::Yes;
}

}  // namespace

// The names that become paths: C, R and P name a file of both folders or of the update set,
// an I entry its destination pack and its source. Its third field names an entry inside a
// pack and is no path.
bool EntryNamesStayInside(char letter, const std::string& arg1, const std::string& arg2) {
    switch (letter) {
        case 'C':
        case 'R':
        case 'P': return StaysInsideItsFolder(arg1);
        case 'I': return StaysInsideItsFolder(arg1) && StaysInsideItsFolder(arg2);
        default: return true;
    }
}

int ColumnsTaken(const ListPiece& s) {
    switch (s.letter) {
        case 'E':
        case 'N': return 0;
        case 'P': return s.items >= 2 ? 1 : 0;
        case 'C':
        case 'R': return s.items >= 2 ? 1 : -1;
        case 'I': return s.items >= 3 ? 3 : -1;
        default: return -1;
    }
}

std::vector<ListPiece> ReadListPieces(const std::string& bytes) {
    std::vector<ListPiece> pieces;
    std::string text = TextModeBytes(bytes);
    size_t at = 0;
    int line = 1;
    bool continued = false;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && end - at < kPieceSize && text[end] != '\n') ++end;
        bool endsLine = end < text.size() && text[end] == '\n' && end - at < kPieceSize;
        if (endsLine) ++end;
        pieces.push_back(ScanPiece(text.data() + at, end - at));
        pieces.back().line = line;
        pieces.back().continued = continued;
        // A piece of 255 bytes that did not reach its line's end leaves the rest for the next.
        continued = !endsLine && end < text.size();
        pieces.back().cut = continued;
        if (endsLine) ++line;
        at = end;
    }
    return pieces;
}

bool LoadUpdateListFrom(const std::string& bytes) {
    g_nEntryCount = 0;
    for (const ListPiece& piece : ReadListPieces(bytes)) {
        if (Accept(piece) == Accepted::TableFull) {
            g_nEntryCount = 0;  // a list longer than the tables is refused whole
            return false;
        }
    }
    // A name that reaches outside its folder refuses the whole list, before anything is done.
    for (int slot = 0; slot < g_nEntryCount; ++slot) {
        if (!EntryNamesStayInside(g_chCommand[slot], g_strArg1[slot], g_strArg2[slot])) {
            g_nEntryCount = 0;
            return false;
        }
    }
    return g_nEntryCount > 0;
}

bool LoadUpdateList() {
    std::FILE* list = std::fopen("UpDate.lst", "rb");
    if (!list) return false;
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, list)) > 0) bytes.append(chunk, n);
    std::fclose(list);
    return LoadUpdateListFrom(bytes);
}
