/*
 * Hashes and checks signatures through CNG functions looked up at run time. Api() fills one shared
 * table of function pointers, and a pointer may be called only once loaded is known to be true.
 * Sha256 holds its provider and hash until it is destroyed, while each key operation opens a
 * provider of its own and closes it before returning. A signature check runs the message through
 * Sha256 first, because CNG verifies a digest, not a message.
 */
#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/bcrypt_win32.h"

namespace {

using OpenProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
using VerifySignatureFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

struct Bcrypt {
    OpenProviderFn open = nullptr;
    CloseProviderFn close = nullptr;
    CreateHashFn createHash = nullptr;
    HashDataFn hashData = nullptr;
    FinishHashFn finishHash = nullptr;
    DestroyHashFn destroyHash = nullptr;
    ImportKeyPairFn importKeyPair = nullptr;
    VerifySignatureFn verify = nullptr;
    DestroyKeyFn destroyKey = nullptr;
    bool loaded = false;
};

// Looked up once, on first use.
const Bcrypt& Api() {
    static const Bcrypt api = [] {
        Bcrypt b;
        // The chain stops at the first function not found and leaves the later pointers null, so
        // loaded is true only when the whole table is filled.
        b.loaded = FindBcryptFunction("BCryptOpenAlgorithmProvider", &b.open) &&
                   FindBcryptFunction("BCryptCloseAlgorithmProvider", &b.close) &&
                   FindBcryptFunction("BCryptCreateHash", &b.createHash) &&
                   FindBcryptFunction("BCryptHashData", &b.hashData) &&
                   FindBcryptFunction("BCryptFinishHash", &b.finishHash) &&
                   FindBcryptFunction("BCryptDestroyHash", &b.destroyHash) &&
                   FindBcryptFunction("BCryptImportKeyPair", &b.importKeyPair) &&
                   FindBcryptFunction("BCryptVerifySignature", &b.verify) &&
                   FindBcryptFunction("BCryptDestroyKey", &b.destroyKey);
        return b;
    }();
    return api;
}

// NTSTATUS is signed: warnings and errors have the top bit set and are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Sha256::Sha256() : m_state(new State) {
    const Bcrypt& api = Api();
    // With no buffer given, CNG allocates the hash object itself. If createHash fails, the
    // provider stays open until the destructor closes it.
    m_state->ok = api.loaded && Succeeded(api.open(&m_state->provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                  Succeeded(api.createHash(m_state->provider, &m_state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
    const Bcrypt& api = Api();
    // The hash goes before the provider it was made from. A handle is non-null only if the table
    // was loaded, so no null function is called here.
    if (m_state->hash) api.destroyHash(m_state->hash);
    if (m_state->provider) api.close(m_state->provider, 0);
}

bool Sha256::Update(const void* bytes, size_t count) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    // BCryptHashData takes a 32-bit count.
    while (m_state->ok && count > 0) {
        // At most 1 GiB goes in one call: 2.5 GiB is hashed as 1, 1 and 0.5 GiB. A failed piece
        // ends the loop through ok.
        ULONG piece = count > (1u << 30) ? (1u << 30) : ULONG(count);
        m_state->ok = Succeeded(Api().hashData(m_state->hash, const_cast<PUCHAR>(at), piece, 0));
        at += piece;
        count -= piece;
    }
    return m_state->ok;
}

bool Sha256::Finish(uint8_t digest[32]) {
    // The hash was not created as reusable, so it takes no more data after this: one object gives
    // one digest.
    m_state->ok = m_state->ok && Succeeded(Api().finishHash(m_state->hash, digest, 32, 0));
    return m_state->ok;
}

namespace {

// The key of point in the provider, or null. CNG checks the point on import (a point off the
// curve is refused) unless told not to.
BCRYPT_KEY_HANDLE ImportP256PublicKey(BCRYPT_ALG_HANDLE provider, const uint8_t point[64]) {
    // The blob is an 8-byte header (the magic, then 32 as the bytes per coordinate) followed
    // directly by X and Y: 72 bytes in all.
    std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point, 64);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!Succeeded(Api().importKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(), ULONG(blob.size()),
                                       0)))
        return nullptr;
    return key;
}

// Runs use(key) with point imported into the ECDSA P-256 provider; false when either fails.
template <typename Use>
bool WithP256PublicKey(const uint8_t point[64], Use use) {
    const Bcrypt& api = Api();
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!api.loaded || !Succeeded(api.open(&provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
    BCRYPT_KEY_HANDLE key = ImportP256PublicKey(provider, point);
    // use never sees a null key. The key is destroyed before its provider is closed, whatever use
    // returned.
    bool result = key && use(key);
    if (key) api.destroyKey(key);
    api.close(provider, 0);
    return result;
}

}  // namespace

bool CanImportP256PublicKey(const uint8_t point[64]) {
    // The import is the whole test, so there is nothing left to do with the key.
    return WithP256PublicKey(point, [](BCRYPT_KEY_HANDLE) { return true; });
}

bool VerifyEcdsaP256Sha256(const uint8_t point[64], const std::string& message, const uint8_t signature[64]) {
    uint8_t digest[32];
    Sha256 sha;
    // A failed hash ends the check here, before the unfilled digest could be read.
    if (!sha.Update(message.data(), message.size()) || !sha.Finish(digest)) return false;
    return WithP256PublicKey(point, [&](BCRYPT_KEY_HANDLE key) {
        // ECDSA has no padding, hence the null padding info. A signature that does not match comes
        // back as an error status, so it gives false like any other failure.
        return Succeeded(Api().verify(key, nullptr, digest, 32, const_cast<PUCHAR>(signature), 64, 0));
    });
}
