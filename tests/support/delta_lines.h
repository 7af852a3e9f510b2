#pragma once
// Deltas and the "UpDate.sum" lines that record them, made for the tests with the product's
// own delta maker and SHA-256 (the tests that link them: unit and POSIX tests).
#include <cstdint>
#include <string>

#include "delta/delta.h"
#include "platform/crypto.h"

// The SHA-256 of bytes in lower-case hex, as "UpDate.sum" writes it.
inline std::string HexDigest(const std::string& bytes) {
    Sha256 hash;
    uint8_t digest[32];
    hash.Update(bytes.data(), bytes.size());
    hash.Finish(digest);
    std::string text;
    for (uint8_t b : digest) text += std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    return text;
}

// The delta that makes target from base.
inline std::string DeltaOf(const std::string& base, const std::string& target) {
    std::string made;
    MakeDelta(reinterpret_cast<const uint8_t*>(base.data()), base.size(), reinterpret_cast<const uint8_t*>(target.data()),
              target.size(), &made);
    return made;
}

// The guard line for a destination (a file, or "PACK ENTRY") from one content to another.
inline std::string GuardLineOf(const std::string& before, const std::string& after, const std::string& where) {
    return "guard " + HexDigest(before) + " " + std::to_string(before.size()) + " " + HexDigest(after) + " " +
           std::to_string(after.size()) + " " + where + "\r\n";
}
