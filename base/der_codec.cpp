#include "base/der_codec.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kBitString = 0x03;
constexpr uint8_t kParametersTag = 0xA0, kPublicKeyTag = 0xA1;  // [0] and [1] of ECPrivateKey

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Bytes(const uint8_t* bytes, size_t count) { return std::string(reinterpret_cast<const char*>(bytes), count); }

// OBJECT IDENTIFIER prime256v1 (1.2.840.10045.3.1.7), the named curve.
const std::string& CurveP256() {
    static const std::string oid = Bytes({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    return oid;
}

// One element: tag, length in its shortest definite form, value.
std::string Element(uint8_t tag, const std::string& value) {
    std::string length;
    for (size_t rest = value.size(); rest > 0x7F; rest >>= 8) length.insert(length.begin(), char(rest & 0xFF));
    if (length.empty()) length = std::string(1, char(value.size()));
    else length.insert(length.begin(), char(0x80 | length.size()));
    return std::string(1, char(tag)) + length + value;
}

// AlgorithmIdentifier { OID id-ecPublicKey (1.2.840.10045.2.1), OID prime256v1 }
const std::string& EcP256Algorithm() {
    static const std::string algorithm =
        Element(kSequence, Bytes({0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}) + CurveP256());
    return algorithm;
}

// BIT STRING of the uncompressed point: no unused bits, 0x04, X, Y.
std::string PointBitString(const uint8_t point[64]) {
    return Element(kBitString, Bytes({0x00, 0x04}) + Bytes(point, 64));
}

// Reads the element at *at that has this tag: its value, and *at past it. Definite lengths in
// their shortest form only, and every length checked against der.
bool ReadElement(const std::string& der, size_t* at, uint8_t tag, std::string* value) {
    if (*at + 2 > der.size() || uint8_t(der[*at]) != tag) return false;
    size_t start = *at + 2, length = uint8_t(der[*at + 1]);
    if (length > 0x80) {
        size_t count = length & 0x7F;
        if (count > 2 || start + count > der.size() || der[start] == 0) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | uint8_t(der[start + i]);
        start += count;
        if (length < 0x80) return false;
    } else if (length == 0x80) {
        return false;  // indefinite
    }
    if (length > der.size() - start) return false;
    value->assign(der, start, length);
    *at = start + length;
    return true;
}

// Whether the element at *at has this tag, without reading it.
bool NextIs(const std::string& der, size_t at, uint8_t tag) { return at < der.size() && uint8_t(der[at]) == tag; }

// ECPrivateKey ::= SEQUENCE { version INTEGER 1, privateKey OCTET STRING,
//                             parameters [0] ECParameters OPTIONAL, publicKey [1] BIT STRING OPTIONAL }
// curveKnown: a PKCS#8 wrapper named the curve already, so parameters may be left out.
PrivateKeyFinding ReadEcPrivateKey(const std::string& der, bool curveKnown, uint8_t secret[32], uint8_t point[64]) {
    std::string body, version, value, parameters, publicKey, bits;
    size_t at = 0;
    if (!ReadElement(der, &at, kSequence, &body) || at != der.size()) return PrivateKeyFinding::NotP256Key;
    at = 0;
    if (!ReadElement(body, &at, kInteger, &version) || version != Bytes({0x01}) ||
        !ReadElement(body, &at, kOctetString, &value) || value.empty() || value.size() > 32)
        return PrivateKeyFinding::NotP256Key;
    if (NextIs(body, at, kParametersTag)) {
        // Only the named curve; explicit parameters of any curve are refused.
        if (!ReadElement(body, &at, kParametersTag, &parameters) || parameters != CurveP256())
            return PrivateKeyFinding::NotP256Key;
        curveKnown = true;
    }
    if (!curveKnown) return PrivateKeyFinding::NotP256Key;
    bool hasPoint = false;
    if (NextIs(body, at, kPublicKeyTag)) {
        if (!ReadElement(body, &at, kPublicKeyTag, &publicKey)) return PrivateKeyFinding::NotP256Key;
        size_t inner = 0;
        hasPoint = ReadElement(publicKey, &inner, kBitString, &bits) && inner == publicKey.size() &&
                   bits.size() == 66 && bits[0] == 0 && bits[1] == 0x04;
    }
    if (at != body.size()) return PrivateKeyFinding::NotP256Key;
    if (!hasPoint) return PrivateKeyFinding::NoPublicKey;
    std::memset(secret, 0, 32);
    std::memcpy(secret + 32 - value.size(), value.data(), value.size());
    std::memcpy(point, bits.data() + 2, 64);
    return PrivateKeyFinding::Key;
}

// PrivateKeyInfo ::= SEQUENCE { version INTEGER 0, privateKeyAlgorithm AlgorithmIdentifier,
//                               privateKey OCTET STRING (an ECPrivateKey), attributes [0] OPTIONAL }
PrivateKeyFinding ReadPrivateKeyInfo(const std::string& der, uint8_t secret[32], uint8_t point[64]) {
    std::string body, version, algorithm, inner, attributes;
    size_t at = 0;
    if (!ReadElement(der, &at, kSequence, &body) || at != der.size()) return PrivateKeyFinding::NotP256Key;
    at = 0;
    if (!ReadElement(body, &at, kInteger, &version) || version != Bytes({0x00})) return PrivateKeyFinding::NotP256Key;
    size_t algorithmAt = at;
    if (!ReadElement(body, &at, kSequence, &algorithm) ||
        body.compare(algorithmAt, at - algorithmAt, EcP256Algorithm()) != 0 ||
        !ReadElement(body, &at, kOctetString, &inner))
        return PrivateKeyFinding::NotP256Key;
    if (NextIs(body, at, kParametersTag) && !ReadElement(body, &at, kParametersTag, &attributes))
        return PrivateKeyFinding::NotP256Key;
    if (at != body.size()) return PrivateKeyFinding::NotP256Key;
    return ReadEcPrivateKey(inner, true, secret, point);
}

// One DER INTEGER at *at into 32 big-endian bytes.
bool ReadInteger(const std::string& der, size_t* at, uint8_t out[32]) {
    if (*at + 2 > der.size() || uint8_t(der[*at]) != 0x02) return false;
    size_t length = uint8_t(der[*at + 1]);
    size_t start = *at + 2;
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
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - length, value, length);
    return true;
}

std::string IntegerDer(const uint8_t value[32]) {
    size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    std::string body(reinterpret_cast<const char*>(value + skip), 32 - skip);
    if (uint8_t(body[0]) & 0x80) body.insert(body.begin(), '\0');
    return std::string{'\x02', char(body.size())} + body;
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    const char* at = c ? std::strchr(kBase64Digits, c) : nullptr;
    return at ? int(at - kBase64Digits) : -1;
}

}  // namespace

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
std::string P256SubjectPublicKeyInfo(const uint8_t point[64]) {
    return Element(kSequence, EcP256Algorithm() + PointBitString(point));
}

bool P256PointFromSubjectPublicKeyInfo(const std::string& der, uint8_t point[64]) {
    constexpr size_t kKeyBytes = 91;  // the point is its last 64 bytes
    if (der.size() != kKeyBytes) return false;
    std::memcpy(point, der.data() + kKeyBytes - 64, 64);
    return der == P256SubjectPublicKeyInfo(point);
}

std::string P256EcPrivateKeyDer(const uint8_t secret[32], const uint8_t point[64]) {
    return Element(kSequence, Element(kInteger, Bytes({0x01})) + Element(kOctetString, Bytes(secret, 32)) +
                                  Element(kParametersTag, CurveP256()) + Element(kPublicKeyTag, PointBitString(point)));
}

PrivateKeyFinding P256PrivateKeyFromPem(const std::string& pem, uint8_t secret[32], uint8_t point[64]) {
    std::string der;
    if (DerFromPem(pem, "EC PRIVATE KEY", &der)) return ReadEcPrivateKey(der, false, secret, point);
    if (DerFromPem(pem, "PRIVATE KEY", &der)) return ReadPrivateKeyInfo(der, secret, point);
    return PrivateKeyFinding::NotP256Key;
}

bool EcdsaSignatureFromDer(const std::string& der, uint8_t signature[64]) {
    if (der.size() < 8 || uint8_t(der[0]) != 0x30 || uint8_t(der[1]) != der.size() - 2) return false;
    size_t at = 2;
    return ReadInteger(der, &at, signature) && ReadInteger(der, &at, signature + 32) && at == der.size();
}

std::string EcdsaSignatureDer(const uint8_t signature[64]) {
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
        if (value < 0 || padding) return false;
        bits = (bits << 6) | uint32_t(value);
        if (++count % 4 == 0) {
            der->push_back(char(bits >> 16));
            der->push_back(char(bits >> 8));
            der->push_back(char(bits));
            bits = 0;
        }
    }
    int rest = count % 4;
    if (rest == 1 || (rest ? 4 - rest : 0) != padding) return false;
    if (rest == 2) der->push_back(char(bits >> 4));
    if (rest == 3) {
        der->push_back(char(bits >> 10));
        der->push_back(char(bits >> 2));
    }
    return !der->empty();
}

std::string PemFromDer(const std::string& der, const std::string& label) {
    std::string text;
    for (size_t i = 0; i < der.size(); i += 3) {
        uint32_t bits = uint32_t(uint8_t(der[i])) << 16;
        if (i + 1 < der.size()) bits |= uint32_t(uint8_t(der[i + 1])) << 8;
        if (i + 2 < der.size()) bits |= uint8_t(der[i + 2]);
        text += kBase64Digits[bits >> 18];
        text += kBase64Digits[(bits >> 12) & 63];
        text += i + 1 < der.size() ? kBase64Digits[(bits >> 6) & 63] : '=';
        text += i + 2 < der.size() ? kBase64Digits[bits & 63] : '=';
    }
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
    return pem + "-----END " + label + "-----\n";
}
