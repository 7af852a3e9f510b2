/*
 * Hashes and checks signatures through libcrypto. Sha256 keeps one digest context from its
 * constructor to its destructor, with a flag that stays false after the first failure; the key
 * functions build the DER forms that libcrypto reads and free their objects before returning.
 */
#include "platform/crypto.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/der_codec.h"

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
};

Sha256::Sha256() : m_state(new State) {
    m_state->context = EVP_MD_CTX_new();
    m_state->ok = m_state->context && EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_state->context); }

bool Sha256::Update(const void* bytes, size_t count) {
    m_state->ok = m_state->ok && EVP_DigestUpdate(m_state->context, bytes, count) == 1;
    return m_state->ok;
}

bool Sha256::Finish(uint8_t digest[32]) {
    unsigned int length = 0;
    // Finalising ends the context, and nothing starts it again: one object gives one digest.
    m_state->ok = m_state->ok && EVP_DigestFinal_ex(m_state->context, digest, &length) == 1 && length == 32;
    return m_state->ok;
}

namespace {

// libcrypto takes the key as a SubjectPublicKeyInfo; decoding it refuses a point off the curve.
EVP_PKEY* ImportP256PublicKey(const uint8_t point[64]) {
    std::string spki = P256SubjectPublicKeyInfo(point);
    const unsigned char* keyBytes = reinterpret_cast<const unsigned char*>(spki.data());
    // d2i_PUBKEY moves the pointer it is given, hence the local keyBytes. The caller frees the
    // returned key.
    return d2i_PUBKEY(nullptr, &keyBytes, long(spki.size()));
}

}  // namespace

bool CanImportP256PublicKey(const uint8_t point[64]) {
    EVP_PKEY* key = ImportP256PublicKey(point);
    // Freeing null does nothing, so a refused key needs no branch.
    EVP_PKEY_free(key);
    return key != nullptr;
}

bool VerifyEcdsaP256Sha256(const uint8_t point[64], const std::string& message, const uint8_t signature[64]) {
    // The signature goes to libcrypto as DER.
    std::string der = EcdsaSignatureDer(signature);
    EVP_PKEY* key = ImportP256PublicKey(point);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes the message itself. Only 1 means a match: 0 and negative results
    // both count as not verified.
    bool verified = key && context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return verified;
}
