/*
 * Converts P-256 public keys and ECDSA signatures between raw big-endian bytes and DER, and
 * extracts DER bytes from PEM text. Keys rest on one constant prefix, prepended when encoding and
 * compared byte for byte when decoding, so no general ASN.1 parser is needed. A signature is two
 * integers handled in turn, with an offset carried from the first read to the second. No state is
 * shared between calls, but a signature or PEM decode that returns false may already have changed
 * its output.
 */
#include "platform/der_codec.h"

#include <cstring>

namespace {

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING { 0x04 X Y } }
constexpr uint8_t kP256Prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                   0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
                                   0x04};
constexpr size_t kP256KeyBytes = sizeof(kP256Prefix) + 64;

// One DER INTEGER at *at into 32 big-endian bytes.
bool ReadInteger(const std::string& der, size_t* at, uint8_t out[32]) {
    if (*at + 2 > der.size() || uint8_t(der[*at]) != 0x02) return false;
    size_t length = uint8_t(der[*at + 1]);
    size_t start = *at + 2;
    // A 32-byte value with its top bit set needs a leading zero, hence 33. Long-form lengths start
    // at 0x80 and fail here too.
    if (length == 0 || length > 33 || start + length > der.size()) return false;
    *at = start + length;
    const uint8_t* value = reinterpret_cast<const uint8_t*>(der.data()) + start;
    if (value[0] & 0x80) return false;                                     // negative
    if (length > 1 && value[0] == 0 && !(value[1] & 0x80)) return false;  // not minimal
    if (length == 33) {
        if (value[0] != 0) return false;
        ++value;
        --length;
    }
    // Right-aligned: the single byte 05 becomes 31 zero bytes, then 05.
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - length, value, length);
    return true;
}

std::string IntegerDer(const uint8_t value[32]) {
    // Stops at 31 so that zero keeps one byte and encodes as 02 01 00.
    size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    std::string body(reinterpret_cast<const char*>(value + skip), 32 - skip);
    // A set top bit would read as negative, so 0x80 is written as 02 02 00 80.
    if (uint8_t(body[0]) & 0x80) body.insert(body.begin(), '\0');
    return std::string{'\x02', char(body.size())} + body;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string P256SubjectPublicKeyInfo(const uint8_t point[64]) {
    return std::string(reinterpret_cast<const char*>(kP256Prefix), sizeof(kP256Prefix)) +
           std::string(reinterpret_cast<const char*>(point), 64);
}

bool P256PointFromSubjectPublicKeyInfo(const std::string& der, uint8_t point[64]) {
    if (der.size() != kP256KeyBytes || std::memcmp(der.data(), kP256Prefix, sizeof(kP256Prefix)) != 0) return false;
    std::memcpy(point, der.data() + sizeof(kP256Prefix), 64);
    return true;
}

bool EcdsaSignatureFromDer(const std::string& der, uint8_t signature[64]) {
    if (der.size() < 8 || uint8_t(der[0]) != 0x30 || uint8_t(der[1]) != der.size() - 2) return false;
    size_t at = 2;
    // The second integer must end exactly at the end of the input, so trailing bytes are refused.
    return ReadInteger(der, &at, signature) && ReadInteger(der, &at, signature + 32) && at == der.size();
}

std::string EcdsaSignatureDer(const uint8_t signature[64]) {
    // Each integer takes at most 35 bytes, so the body is at most 70 and fits a one-byte length.
    std::string body = IntegerDer(signature) + IntegerDer(signature + 32);
    return std::string{'\x30', char(body.size())} + body;
}

bool DerFromPem(const std::string& pem, const std::string& label, std::string* der) {
    std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    size_t start = pem.find(begin);
    if (start == std::string::npos) return false;
    start += begin.size();
    size_t stop = pem.find(end, start);
    if (stop == std::string::npos) return false;
    der->clear();
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (size_t i = start; i < stop; ++i) {
        char c = pem[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        int value = Base64Value(c);
        // Once padding has begun, only more padding or whitespace may follow.
        if (value < 0 || padding) return false;
        bits = (bits << 6) | uint32_t(value);
        // Four characters make three bytes: "TWFu" gives 19, 22, 5, 46, which pack into 4D 61 6E.
        if (++count % 4 == 0) {
            der->push_back(char(bits >> 16));
            der->push_back(char(bits >> 8));
            der->push_back(char(bits));
            bits = 0;
        }
    }
    int rest = count % 4;
    // One leftover character holds only 6 bits, too few for a byte. Otherwise the padding must
    // fill the group exactly.
    if (rest == 1 || (rest ? 4 - rest : 0) != padding) return false;
    // Two characters hold 12 bits, of which the low 4 are dropped; three hold 18, and the low 2
    // go.
    if (rest == 2) der->push_back(char(bits >> 4));
    if (rest == 3) {
        der->push_back(char(bits >> 10));
        der->push_back(char(bits >> 2));
    }
    return !der->empty();
}
