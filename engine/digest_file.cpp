#include "engine/digest_file.h"

#include <set>

#include "engine/list_names.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool NameByteAllowed(unsigned char c) { return c > 0x20 && c != 0x7F; }

bool ParseSize(const std::string& text, uint64_t* size) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *size = value;
    return true;
}

bool ParseLine(const std::string& line, DigestLine* out) {
    if (line.size() < kDigestBytes * 2 + 4 || line[kDigestBytes * 2] != ' ') return false;
    for (size_t i = 0; i < kDigestBytes; ++i) {
        int high = HexValue(line[2 * i]), low = HexValue(line[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out->sha256[i] = uint8_t(high * 16 + low);
    }
    size_t sizeStart = kDigestBytes * 2 + 1;
    size_t blank = line.find(' ', sizeStart);
    if (blank == std::string::npos || !ParseSize(line.substr(sizeStart, blank - sizeStart), &out->size)) return false;
    out->name = line.substr(blank + 1);
    if (out->name.empty()) return false;
    for (char c : out->name) {
        if (!NameByteAllowed(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string FormatDigestFile(const std::vector<DigestLine>& lines) {
    std::string text = std::string(kDigestHeader) + "\r\n";
    for (const DigestLine& line : lines) {
        for (uint8_t byte : line.sha256) {
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        text += ' ' + std::to_string(line.size) + ' ' + line.name + "\r\n";
    }
    return text;
}

bool ParseDigestFile(const std::string& bytes, std::vector<DigestLine>* lines) {
    lines->clear();
    if (bytes.size() > kMaxDigestFileBytes) return false;
    std::set<std::string> names;
    bool header = true;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) return false;
        std::string line = bytes.substr(start, end - start);
        start = end + 2;
        if (line.find_first_of("\r\n") != std::string::npos) return false;
        if (header) {
            if (line != kDigestHeader) return false;
            header = false;
            continue;
        }
        DigestLine parsed;
        if (!ParseLine(line, &parsed) || !names.insert(WindowsFoldedName(parsed.name)).second) return false;
        lines->push_back(parsed);
    }
    return !header;
}
