#pragma once
#include <cstdint>
#include <string>

// The publisher's ECDSA P-256 private key in the system's own crypto: OpenSSL's libcrypto on
// Linux, CNG (bcrypt.dll from the system folder) on Windows.

// Signs message with the private key given as PEM text (as "openssl ecparam -name prime256v1
// -genkey" or "openssl genpkey" writes it) over SHA-256, and gives the DER signature, the form
// "openssl dgst -sha256 -sign" writes. False with *error when the key cannot be read, is not
// P-256, or this system cannot sign.
bool SignWithPemKey(const std::string& pem, const std::string& message, std::string* der, std::string* error);

// A new key pair from the system's random source: secret, the private value d, and point, the
// public key's X then Y, each 32 bytes big-endian. False with *error when the system cannot
// make one.
bool MakeP256KeyPair(uint8_t secret[32], uint8_t point[64], std::string* error);
