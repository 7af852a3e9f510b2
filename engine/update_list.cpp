#include "engine/update_list.h"

#include <cstdio>
#include <cstring>

#include "engine/list_names.h"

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

}  // namespace

// The names that become paths: C, R, D and P name a file of both folders or of the update set,
// an I or J entry its destination pack and its source. Its entry names an entry inside a pack and is
// no path.
bool EntryNamesStayInside(const ListEntry& entry) {
    switch (entry.letter) {
        case 'C':
        case 'R':
        case kLooseDeltaLetter:
        case 'P': return StaysInsideItsFolder(entry.name);
        case 'I':
        case kPackDeltaLetter: return StaysInsideItsFolder(entry.name) && StaysInsideItsFolder(entry.source);
        default: return true;
    }
}

const std::string& ListEntry::SourceName() const {
    static const std::string none;
    if (letter == 'I' || letter == kPackDeltaLetter) return source;
    return letter == 'C' || letter == 'R' || letter == kLooseDeltaLetter ? name : none;
}

ListEntry EntryOf(const ListPiece& piece) {
    ListEntry entry;
    entry.letter = piece.letter;
    entry.line = piece.line;
    int columns = ColumnsTaken(piece);
    if (columns >= 1) entry.name = piece.fields[0];
    if (columns == 3) {
        entry.source = piece.fields[1];
        // An I or J line with two fields names the source and the entry alike.
        entry.entry = piece.items == 3 ? piece.fields[1] : piece.fields[2];
    }
    return entry;
}

int ColumnsTaken(const ListPiece& s) {
    switch (s.letter) {
        case 'E':
        case 'N': return 0;
        case 'P': return s.items >= 2 ? 1 : 0;
        case 'C':
        case 'R':
        case kLooseDeltaLetter: return s.items >= 2 ? 1 : -1;
        case 'I':
        case kPackDeltaLetter: return s.items >= 3 ? 3 : -1;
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
        while (end < text.size() && end - at < kListPieceBytes && text[end] != '\n') ++end;
        bool endsLine = end < text.size() && text[end] == '\n' && end - at < kListPieceBytes;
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

bool ParseUpdateList(const std::string& bytes, UpdateList* list) {
    list->entries.clear();
    for (const ListPiece& piece : ReadListPieces(bytes)) {
        if (ColumnsTaken(piece) < 0) continue;
        if (list->Count() >= MAX_UPDATE_ENTRIES) {
            list->entries.clear();  // a list longer than the reader takes is refused whole
            return false;
        }
        list->entries.push_back(EntryOf(piece));
    }
    // A name that reaches outside its folder refuses the whole list, before anything is done.
    for (const ListEntry& entry : list->entries) {
        if (!EntryNamesStayInside(entry)) {
            list->entries.clear();
            return false;
        }
    }
    return !list->entries.empty();
}

bool LoadUpdateList(UpdateList* list) {
    list->entries.clear();
    std::FILE* file = std::fopen(kUpdateListName, "rb");
    if (!file) return false;
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
    std::fclose(file);
    return ParseUpdateList(bytes, list);
}

std::string ListLine(const ListEntry& entry) {
    std::string line(1, entry.letter);
    for (const std::string* field : {&entry.name, &entry.source, &entry.entry}) {
        if (!field->empty()) line += "\t" + *field;
    }
    return line;
}
