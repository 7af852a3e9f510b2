/*
 * Signs a message with a PEM key, and makes new key pairs, through OpenSSL's EVP calls. Signing
 * parses the key, accepts it only on the P-256 curve, then hashes and signs in one call. Both
 * functions chain their steps so that the first failure skips the rest, and release every object
 * on success and failure alike.
 */
#include "tools/patchkit/sign_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <vector>

bool SignWithPemKey(const std::string& pem, const std::string& message, std::string* der, std::string* error) {
    // The BIO reads pem's own memory without copying it, so pem must stay unchanged until
    // BIO_free.
    BIO* text = BIO_new_mem_buf(pem.data(), int(pem.size()));
    // No password callback: an encrypted key fails here instead of asking on the console.
    EVP_PKEY* key = text ? PEM_read_bio_PrivateKey(text, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                         : nullptr;
    BIO_free(text);
    char group[64] = {};
    size_t groupLength = 0;
    // The key type is tested before the group, since an RSA key, for one, has no group to ask for.
    // EVP_PKEY_free accepts the null key of a failed parse.
    if (!key || !EVP_PKEY_is_a(key, "EC") ||
        EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &groupLength) != 1 ||
        std::strcmp(group, "prime256v1") != 0) {
        EVP_PKEY_free(key);
        *error = "the key is not an unencrypted ECDSA P-256 private key in PEM form";
        return false;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::vector<unsigned char> signature;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // The call without a buffer gives only the largest size the signature can have, 72 bytes for
    // P-256.
    bool signed_ = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                   EVP_DigestSign(context, nullptr, &length, bytes, message.size()) == 1;
    if (signed_) {
        signature.resize(length);
        signed_ = EVP_DigestSign(context, signature.data(), &length, bytes, message.size()) == 1;
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!signed_) {
        *error = "the signature could not be made";
        return false;
    }
    // The second call set length to the bytes really written, which can be fewer than the buffer
    // holds because DER drops leading zeros of r and s.
    der->assign(reinterpret_cast<const char*>(signature.data()), length);
    return true;
}

bool MakeP256KeyPair(uint8_t secret[32], uint8_t point[64], std::string* error) {
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    BIGNUM* value = nullptr;
    unsigned char encoded[65];
    size_t length = 0;
    // The public key comes as the point's encoding: 0x04, X, Y.
    bool made = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &value) == 1 &&
                BN_bn2binpad(value, secret, 32) == 32 &&
                EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) == 1 &&
                length == sizeof encoded && encoded[0] == 0x04;
    if (made) std::memcpy(point, encoded + 1, 64);
    // Clears the private value's memory before freeing it; null is accepted when no value was
    // fetched.
    BN_clear_free(value);
    EVP_PKEY_free(key);
    if (!made) *error = "libcrypto cannot make an ECDSA P-256 key pair";
    return made;
}
