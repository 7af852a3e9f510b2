#pragma once
#include <cstdint>
#include <string>

#include "base/der_codec.h"

// The publisher's key and signature as files carry them, and the check of "UpDate.sig".
//
// Key and signature in the forms of base/der_codec.h: the key a P-256 SubjectPublicKeyInfo
// (or its PEM form), the signature ("UpDate.sig") a DER ECDSA-Sig-Value over SHA-256.
constexpr char kSignatureFileName[] = "UpDate.sig";
constexpr uint32_t kMaxSignatureFileBytes = 256;

// Whether Update.exe can check signatures with keyDer: the exact form above, and a point that
// the system's crypto imports as a P-256 public key (it refuses a point off the curve).
bool IsUsablePublisherKey(const std::string& keyDer);

// Whether derSignature is the key's valid signature over message.
bool VerifyPublisherSignature(const std::string& keyDer, const std::string& message, const std::string& derSignature);
