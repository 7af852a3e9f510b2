#include "tools/patchkit/list_text.h"

#include <cstdio>

#include "engine/list_names.h"
#include "engine/update_list.h"
#include "tools/patchkit/tool_fs.h"

std::string DropReason(const ListPiece& piece) {
    const std::string& bytes = piece.bytes;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return "starts with a UTF-8 byte-order mark";
    if (!bytes.empty() && bytes[0] == '\0') return "starts with a zero byte";
    if (bytes.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return "blank line";
    char letter = piece.letter;
    if (letter == ' ' || letter == '\t') return "starts with a blank or a tab";
    if (letter == 'C' || letter == 'R') return std::string(1, letter) + " needs a file name";
    if (letter == 'I') return "I needs a pack and a source";
    if (letter == kLooseDeltaLetter) return std::string(1, letter) + " needs a file name";
    if (letter == kPackDeltaLetter) return std::string(1, letter) + " needs a pack and a source";
    std::string known = "cripendj";
    if (known.find(letter) != std::string::npos)
        return std::string("unknown letter '") + letter + "': letters are upper case";
    char shown[32];
    unsigned char c = static_cast<unsigned char>(letter);
    if (c >= 0x21 && c < 0x7F) std::snprintf(shown, sizeof shown, "unknown letter '%c'", c);
    else std::snprintf(shown, sizeof shown, "unknown letter 0x%02X", c);
    return shown;
}

std::string ShownPiece(const ListPiece& piece) {
    std::string text = piece.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string shown = "\"";
    for (char c : Shown(text)) {
        if (c == '\t') shown += "\\t";
        else if (c == '\0') shown += "\\0";
        else shown.push_back(c);
    }
    return shown + "\"";
}

std::string FieldsShown(const ListPiece& piece, int count) {
    std::string shown;
    for (int i = 0; i < count && i < 3; ++i) shown += (i ? " \"" : "\"") + Shown(piece.fields[i]) + "\"";
    return shown;
}

bool LooksLikeUtf8(const std::string& name) {
    bool high = false;
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > name.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        }
        high = high || n > 1;
        i += n;
    }
    return high;
}

std::string ParentFolder(const std::string& path) {
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsCp932LeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;
        } else if (path[i] == '\\' || path[i] == '/') {
            cut = i;
        }
    }
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}
