#pragma once
#include <cstdint>
#include <string>

// The DER and PEM forms in which keys and signatures travel, below both crypto sides.
//
// Key: a DER SubjectPublicKeyInfo of an uncompressed P-256 point (91 bytes, as
// "openssl pkey -pubin -outform DER" writes it), or its PEM form "-----BEGIN PUBLIC KEY-----".
// Signature: DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }, as
// "openssl dgst -sha256 -sign" writes it. CNG takes r and s as 32 bytes each instead.

std::string P256SubjectPublicKeyInfo(const uint8_t point[64]);
// False for anything but a P-256 key in the exact form above.
bool P256PointFromSubjectPublicKeyInfo(const std::string& der, uint8_t point[64]);

// Strict DER only: minimal lengths and integers, positive, each at most 32 bytes of value.
bool EcdsaSignatureFromDer(const std::string& der, uint8_t signature[64]);
std::string EcdsaSignatureDer(const uint8_t signature[64]);

// The DER bytes of the first PEM block with this label ("PUBLIC KEY"); false without one or
// with bytes that are not base64.
bool DerFromPem(const std::string& pem, const std::string& label, std::string* der);
