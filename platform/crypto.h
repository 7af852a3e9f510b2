#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Hashing and signature checks from the system's own crypto: CNG (bcrypt.dll from the system
// folder) on Windows, OpenSSL's libcrypto on POSIX. Nothing here is computed by our code.

// SHA-256 over bytes given piece by piece. Every call is false once the provider has failed
// (on Windows: bcrypt.dll or its SHA-256 provider missing).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Update(const void* bytes, size_t count);
    bool Finish(uint8_t digest[32]);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether the system takes point (the public key's X then Y, 32 bytes each, big-endian) as a
// P-256 public key: the import that VerifyEcdsaP256Sha256 makes, which refuses a point off
// the curve. False also when the system cannot check signatures at all.
bool CanImportP256PublicKey(const uint8_t point[64]);

// ECDSA P-256 over the SHA-256 of message. point: the public key's X then Y, 32 bytes each,
// big-endian; signature: r then s, 32 bytes each, big-endian. False when the signature does
// not verify or the system cannot check it.
bool VerifyEcdsaP256Sha256(const uint8_t point[64], const std::string& message, const uint8_t signature[64]);
