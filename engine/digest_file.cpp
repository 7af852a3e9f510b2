/*
 * Turns a DigestFile into the text of its format and reads such text back, refusing whatever
 * departs from the one accepted spelling. Both directions build the header line with the same
 * function and share the hex alphabet and the field rule, so they have to change together. Reading
 * goes line by line: the header settles the version, the version decides whether a product line
 * must follow and whether guard lines count, and each later line is split at blanks and handed to
 * a line parser. Folded names gathered on the way catch duplicates.
 */
#include "engine/digest_file.h"

#include <set>
#include <utility>

#include "engine/list_names.h"
#include "pack/pack_format.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kProductWord[] = "product";
constexpr char kGuardWord[] = "guard";

std::string Header(int version) { return "UpDate.sum " + std::to_string(version) + " SHA-256"; }

// Upper-case digits give -1 like any other foreign character, so a digest has one accepted
// spelling.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Hex(const uint8_t digest[kDigestBytes]) {
    std::string text;
    for (size_t i = 0; i < kDigestBytes; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The length is checked first, which keeps both indexes inside text. On false the digest may be
// partly overwritten.
bool ParseHex(const std::string& text, uint8_t digest[kDigestBytes]) {
    if (text.size() != kDigestBytes * 2) return false;
    for (size_t i = 0; i < kDigestBytes; ++i) {
        int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = uint8_t(high * 16 + low);
    }
    return true;
}

bool ParseSize(const std::string& text, uint64_t* size) {
    // Twenty digits are the length of UINT64_MAX, 18446744073709551615. A lone "0" passes, "007"
    // does not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit 5
        // still fits, while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *size = value;
    return true;
}

// The fields between single blanks; two blanks in a row, or one at an end, give an empty field,
// which no field allows.
std::vector<std::string> Fields(const std::string& line) {
    // Starting with one empty field means fields[0] exists even for an empty line, which
    // ParseDigestFile relies on. "a", two blanks, "b" give "a", "" and "b".
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ' ') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

bool ParseFileLine(const std::vector<std::string>& fields, DigestLine* out) {
    if (fields.size() != 3 || !DigestFieldAllowed(fields[2])) return false;
    out->name = fields[2];
    return ParseHex(fields[0], out->sha256) && ParseSize(fields[1], &out->size);
}

// fields[0] is the word "guard"; a seventh field is the pack's entry.
bool ParseGuardLine(const std::vector<std::string>& fields, GuardLine* out) {
    if (fields.size() != 6 && fields.size() != 7) return false;
    if (!DigestFieldAllowed(fields[5]) || (fields.size() == 7 && !DigestFieldAllowed(fields[6]))) return false;
    out->file = fields[5];
    if (fields.size() == 7) out->entry = fields[6];
    // Both fields must be "-". A single one goes on to ParseHex or ParseSize, and each refuses it.
    out->absentBefore = fields[1] == "-" && fields[2] == "-";
    bool old = out->absentBefore || (ParseHex(fields[1], out->oldSha256) && ParseSize(fields[2], &out->oldSize));
    return old && ParseHex(fields[3], out->newSha256) && ParseSize(fields[4], &out->newSize);
}

}  // namespace

bool DigestFieldAllowed(const std::string& text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below as
        // control bytes; unsigned keeps names in code page 932 valid.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return !text.empty();
}

std::string FormatDigestFile(const DigestFile& sum) {
    std::string text = Header(sum.version) + "\r\n";
    if (sum.version >= 2) text += std::string(kProductWord) + ' ' + sum.product + "\r\n";
    for (const DigestLine& line : sum.files)
        text += Hex(line.sha256) + ' ' + std::to_string(line.size) + ' ' + line.name + "\r\n";
    for (const GuardLine& guard : sum.guards) {
        std::string old = guard.absentBefore ? std::string("- -") : Hex(guard.oldSha256) + ' ' + std::to_string(guard.oldSize);
        text += std::string(kGuardWord) + ' ' + old + ' ' + Hex(guard.newSha256) + ' ' + std::to_string(guard.newSize) +
                ' ' + guard.file;
        if (!guard.entry.empty()) text += ' ' + guard.entry;
        text += "\r\n";
    }
    return text;
}

bool ParseDigestFile(const std::string& bytes, DigestFile* sum, int newestFormat) {
    *sum = DigestFile();
    // sum has been reset by now, so a refused file leaves it at defaults or partly filled; callers
    // can use it only after true.
    if (bytes.size() > kMaxDigestFileBytes) return false;
    // Files of the set and loose destinations as Windows finds them; pack entries as packs do.
    std::set<std::string> files, looseGuards;
    std::set<std::pair<std::string, std::string>> entryGuards;
    size_t count = 0;
    for (size_t start = 0; start < bytes.size(); ++count) {
        size_t end = bytes.find("\r\n", start);
        // A last line without its CR LF ends here too.
        if (end == std::string::npos) return false;
        std::string line = bytes.substr(start, end - start);
        start = end + 2;
        if (count == 0) {
            // The reset left a valid default version, so 0 is set to mark that no header up to
            // newestFormat matched.
            sum->version = 0;
            for (int version = 1; version <= newestFormat; ++version) {
                if (line == Header(version)) sum->version = version;
            }
            if (sum->version == 0) return false;
            continue;
        }
        std::vector<std::string> fields = Fields(line);
        if (sum->version >= 2 && count == 1) {
            if (fields.size() != 2 || fields[0] != kProductWord || !DigestFieldAllowed(fields[1])) return false;
            sum->product = fields[1];
            continue;
        }
        // In format 1 a guard line falls through to ParseFileLine, where "guard" fails as a
        // digest.
        if (sum->version >= 2 && fields[0] == kGuardWord) {
            GuardLine guard;
            // A guard names a destination inside the install folder, as the list's names do.
            if (!ParseGuardLine(fields, &guard) || !StaysInsideItsFolder(guard.file)) return false;
            // Loose files and pack entries are kept in separate sets, so a guard for a file as a
            // whole and guards for entries in it do not clash.
            bool unique = guard.entry.empty()
                              ? looseGuards.insert(WindowsFoldedName(guard.file)).second
                              : entryGuards.emplace(WindowsFoldedName(guard.file), FoldedPackName(guard.entry)).second;
            if (!unique) return false;
            sum->guards.push_back(std::move(guard));
            continue;
        }
        DigestLine file;
        if (!ParseFileLine(fields, &file) || !files.insert(WindowsFoldedName(file.name)).second) return false;
        sum->files.push_back(std::move(file));
    }
    // The header, and in format 2 the product line, are there.
    return count > (sum->version >= 2 ? 1u : 0u);
}
