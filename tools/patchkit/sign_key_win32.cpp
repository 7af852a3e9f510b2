/*
 * Signs with, and generates, P-256 keys through CNG functions looked up at run time. Signing takes
 * the key out of the PEM, hashes the message, signs the digest, and checks the result against the
 * public key before encoding it. Generation runs the other way, exporting a private blob and
 * cutting it into point and secret. Both go through P256Provider, whose null handle stands for any
 * failure to load or open the crypto, so the function pointers are not called unless all were
 * found.
 */
#include "tools/patchkit/sign_key.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/bcrypt_win32.h"
#include "platform/crypto.h"
#include "base/der_codec.h"

// CNG reads no PEM: the key comes in as the private blob, { BCRYPT_ECCKEY_BLOB, X, Y, d }, read
// from the PEM by der_codec, and the signature comes out as r and s, 32 bytes each, which
// der_codec turns into the DER that openssl writes.
namespace {

// The pointer types come from the declarations in bcrypt.h, so a call with wrong arguments fails
// to compile although the functions are found by name.
struct Bcrypt {
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
    decltype(&BCryptImportKeyPair) importKeyPair = nullptr;
    decltype(&BCryptGenerateKeyPair) generateKeyPair = nullptr;
    decltype(&BCryptFinalizeKeyPair) finalizeKeyPair = nullptr;
    decltype(&BCryptExportKey) exportKey = nullptr;
    decltype(&BCryptSignHash) signHash = nullptr;
    decltype(&BCryptDestroyKey) destroyKey = nullptr;
    bool loaded = false;
};

// The lookup runs once, on the first call, and its result is kept for the life of the process, a
// failed one too. The chain stops at the first function not found, leaving the later pointers null
// and loaded false.
const Bcrypt& Api() {
    static const Bcrypt api = [] {
        Bcrypt b;
        b.loaded = FindBcryptFunction("BCryptOpenAlgorithmProvider", &b.open) &&
                   FindBcryptFunction("BCryptCloseAlgorithmProvider", &b.close) &&
                   FindBcryptFunction("BCryptImportKeyPair", &b.importKeyPair) &&
                   FindBcryptFunction("BCryptGenerateKeyPair", &b.generateKeyPair) &&
                   FindBcryptFunction("BCryptFinalizeKeyPair", &b.finalizeKeyPair) &&
                   FindBcryptFunction("BCryptExportKey", &b.exportKey) &&
                   FindBcryptFunction("BCryptSignHash", &b.signHash) &&
                   FindBcryptFunction("BCryptDestroyKey", &b.destroyKey);
        return b;
    }();
    return api;
}

// Success and informational codes are zero or positive; warnings and errors have the high bit set
// and so are negative as an NTSTATUS.
bool Succeeded(NTSTATUS status) { return status >= 0; }

const char kCannotSign[] = "this system's crypto (bcrypt.dll) cannot sign with ECDSA P-256";

// The header is two 32-bit fields, so the blob takes 8 + 96 = 104 bytes.
constexpr size_t kPrivateBlobBytes = sizeof(BCRYPT_ECCKEY_BLOB) + 96;  // X, Y, d

// The ECDSA P-256 provider, closed with the object.
class P256Provider {
public:
    P256Provider() {
        if (!Api().loaded || !Succeeded(Api().open(&m_handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
            m_handle = nullptr;
    }
    ~P256Provider() {
        if (m_handle) Api().close(m_handle, 0);
    }
    // A copy would close the same handle a second time.
    P256Provider(const P256Provider&) = delete;
    P256Provider& operator=(const P256Provider&) = delete;
    BCRYPT_ALG_HANDLE Handle() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

// A key handle, destroyed with the object.
struct KeyHandle {
    // Declare it after the P256Provider it is used with: locals are destroyed in reverse order, so
    // the key goes before its provider is closed.
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~KeyHandle() {
        if (handle) Api().destroyKey(handle);
    }
};

// r then s of ECDSA over digest with the key, or false.
bool SignDigest(const uint8_t secret[32], const uint8_t point[64], const uint8_t digest[32], uint8_t signature[64]) {
    P256Provider provider;
    if (!provider.Handle()) return false;
    // The blob holds the header in bytes 0 to 7, X and Y in 8 to 71 and d in 72 to 103; CNG finds
    // the parts by position alone.
    std::vector<uint8_t> blob(kPrivateBlobBytes);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point, 64);
    std::memcpy(blob.data() + sizeof header + 64, secret, 32);
    KeyHandle key;
    bool imported = Succeeded(Api().importKeyPair(provider.Handle(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.handle,
                                                  blob.data(), ULONG(blob.size()), 0));
    // Done before the import's result is looked at, so the copy of d is wiped on failure too.
    // SecureZeroMemory is used because a plain memset of memory not read again may be optimized
    // away.
    SecureZeroMemory(blob.data(), blob.size());
    ULONG length = 0;
    return imported &&
           Succeeded(Api().signHash(key.handle, nullptr, const_cast<PUCHAR>(digest), 32, signature, 64, &length, 0)) &&
           length == 64;
}

}  // namespace

bool SignWithPemKey(const std::string& pem, const std::string& message, std::string* der, std::string* error) {
    uint8_t secret[32], point[64], digest[32], signature[64];
    switch (P256PrivateKeyFromPem(pem, secret, point)) {
        case PrivateKeyFinding::Key:
            break;
        case PrivateKeyFinding::NotP256Key:
            *error = "the key is not an unencrypted ECDSA P-256 private key in PEM form";
            return false;
        case PrivateKeyFinding::NoPublicKey:
            *error = "the private key does not carry its public key, which signing on Windows needs "
                     "(openssl ec -in KEY.pem -out KEY-WITH-PUBLIC.pem writes it with one)";
            return false;
    }
    // BCryptSignHash takes a finished digest, so the message is hashed here; the verification
    // further down takes the message itself.
    Sha256 sha;
    bool hashed = sha.Update(message.data(), message.size()) && sha.Finish(digest);
    bool signed_ = hashed && SignDigest(secret, point, digest, signature);
    // d is not needed once the signing attempt is over, so it is wiped before either outcome
    // returns.
    SecureZeroMemory(secret, sizeof secret);
    if (!signed_) {
        *error = kCannotSign;
        return false;
    }
    // CNG signs with d alone: a public key that is not d's would give a signature that nobody
    // can check with the public key the publisher ships.
    if (!VerifyEcdsaP256Sha256(point, message, signature)) {
        *error = "the public key that the private key file carries is not the private key's own";
        return false;
    }
    *der = EcdsaSignatureDer(signature);
    return true;
}

bool MakeP256KeyPair(uint8_t secret[32], uint8_t point[64], std::string* error) {
    P256Provider provider;
    KeyHandle key;
    std::vector<uint8_t> blob(kPrivateBlobBytes);
    ULONG length = 0;
    BCRYPT_ECCKEY_BLOB header{};
    // A generated key cannot be used or exported until it is finalized, so the order of these
    // calls matters.
    bool made = provider.Handle() && Succeeded(Api().generateKeyPair(provider.Handle(), &key.handle, 256, 0)) &&
                Succeeded(Api().finalizeKeyPair(key.handle, 0)) &&
                Succeeded(Api().exportKey(key.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), ULONG(blob.size()),
                                          &length, 0)) &&
                length == blob.size();
    if (made) std::memcpy(&header, blob.data(), sizeof header);
    // The magic and the 32-byte key size confirm the layout that the fixed offsets below depend
    // on. Until then neither output is written, so a failure leaves point and secret as the caller
    // had them.
    made = made && header.dwMagic == BCRYPT_ECDSA_PRIVATE_P256_MAGIC && header.cbKey == 32;
    if (made) {
        std::memcpy(point, blob.data() + sizeof header, 64);
        std::memcpy(secret, blob.data() + sizeof header + 64, 32);
    }
    SecureZeroMemory(blob.data(), blob.size());
    if (!made) *error = "this system's crypto (bcrypt.dll) cannot make an ECDSA P-256 key pair";
    return made;
}
