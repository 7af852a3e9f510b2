#pragma once
#include <cstdint>
#include <string>

// The publisher's key and signature as files carry them, and the check of "UpDate.sig".
//
// Key: a DER SubjectPublicKeyInfo of an uncompressed P-256 point (91 bytes, as
// "openssl pkey -pubin -outform DER" writes it), or its PEM form "-----BEGIN PUBLIC KEY-----".
// Signature ("UpDate.sig"): DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }, as
// "openssl dgst -sha256 -sign" writes it. CNG takes r and s as 32 bytes each instead.
constexpr char kSignatureFileName[] = "UpDate.sig";
constexpr uint32_t kMaxSignatureFileBytes = 256;

std::string P256SubjectPublicKeyInfo(const uint8_t point[64]);
// False for anything but a P-256 key in the exact form above.
bool P256PointFromSubjectPublicKeyInfo(const std::string& der, uint8_t point[64]);

// Whether Update.exe can check signatures with keyDer: the exact form above, and a point that
// the system's crypto imports as a P-256 public key (it refuses a point off the curve).
bool IsUsablePublisherKey(const std::string& keyDer);

// Strict DER only: minimal lengths and integers, positive, each at most 32 bytes of value.
bool EcdsaSignatureFromDer(const std::string& der, uint8_t signature[64]);
std::string EcdsaSignatureDer(const uint8_t signature[64]);

// The DER bytes of the first PEM block with this label ("PUBLIC KEY"); false without one or
// with bytes that are not base64.
bool DerFromPem(const std::string& pem, const std::string& label, std::string* der);

// Whether derSignature is the key's valid signature over message.
bool VerifyPublisherSignature(const std::string& keyDer, const std::string& message, const std::string& derSignature);
