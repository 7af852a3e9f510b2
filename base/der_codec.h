#pragma once
#include <cstdint>
#include <string>

// The DER and PEM forms in which keys and signatures travel, below both crypto sides.
//
// Public key: a DER SubjectPublicKeyInfo of an uncompressed P-256 point (91 bytes, as
// "openssl pkey -pubin -outform DER" writes it), or its PEM form "-----BEGIN PUBLIC KEY-----".
// Signature: DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }, as
// "openssl dgst -sha256 -sign" writes it. CNG takes r and s as 32 bytes each instead.

std::string P256SubjectPublicKeyInfo(const uint8_t point[64]);
// False for anything but a P-256 key in the exact form above.
bool P256PointFromSubjectPublicKeyInfo(const std::string& der, uint8_t point[64]);

// Strict DER only: minimal lengths and integers, positive, each at most 32 bytes of value.
bool EcdsaSignatureFromDer(const std::string& der, uint8_t signature[64]);
std::string EcdsaSignatureDer(const uint8_t signature[64]);

// Private key: a DER ECPrivateKey (SEC1) with the named curve and the public key, as "openssl
// ecparam -name prime256v1 -genkey -noout" writes it (121 bytes), in PEM "-----BEGIN EC PRIVATE
// KEY-----"; read also inside a PKCS#8 PrivateKeyInfo, "-----BEGIN PRIVATE KEY-----", as
// "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256" writes it. secret: the
// private value d, 32 bytes big-endian; point: the public key's X then Y.
std::string P256EcPrivateKeyDer(const uint8_t secret[32], const uint8_t point[64]);
enum class PrivateKeyFinding {
    Key,
    NotP256Key,   // no unencrypted private key in either form, or not of the named curve P-256
    NoPublicKey,  // P-256, but without the public key uncompressed ("openssl ec -no_public")
};
PrivateKeyFinding P256PrivateKeyFromPem(const std::string& pem, uint8_t secret[32], uint8_t point[64]);

// The DER bytes of the first PEM block with this label ("PUBLIC KEY"); false without one or
// with bytes that are not base64.
bool DerFromPem(const std::string& pem, const std::string& label, std::string* der);
// The PEM block of der as openssl writes it: base64 in lines of 64 characters, each line and the
// block ended by a line feed.
std::string PemFromDer(const std::string& der, const std::string& label);
