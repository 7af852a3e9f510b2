/*
 * Builds and recognises the guard lines that tie one update set to the set before it, and writes
 * and parses the small file naming that earlier set. Formatting checks nothing, while parsing
 * applies the same name rule again.
 */
#include "engine/set_order.h"

#include <algorithm>
#include <cstring>

bool TiesToEarlierSet(const GuardLine& guard) {
    return !guard.absentBefore && guard.oldSize == guard.newSize &&
           std::memcmp(guard.oldSha256, guard.newSha256, kDigestBytes) == 0;
}

GuardLine TieLine(const std::string& file, const std::string& entry, uint64_t size,
                  const uint8_t sha256[kDigestBytes]) {
    GuardLine tie;
    tie.file = file;
    tie.entry = entry;
    tie.oldSize = tie.newSize = size;
    std::copy(sha256, sha256 + kDigestBytes, tie.oldSha256);
    std::copy(sha256, sha256 + kDigestBytes, tie.newSha256);
    return tie;
}

bool EarlierSetNameAllowed(const std::string& name) {
    if (name.empty() || name.size() > kMaxEarlierSetNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control bytes
        // without the cast.
        unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string FormatEarlierSetFile(const std::string& name) { return name + "\r\n"; }

bool ParseEarlierSetFile(const std::string& bytes, std::string* name) {
    // The size is tested first, since size() - 2 would wrap around on shorter input.
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return false;
    std::string text = bytes.substr(0, bytes.size() - 2);
    if (!EarlierSetNameAllowed(text)) return false;
    *name = text;
    return true;
}
