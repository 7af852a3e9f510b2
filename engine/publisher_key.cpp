/*
 * Decodes keys and signatures to raw 64-byte values for the P-256 routines; input that does not
 * decode gives false.
 */
#include "engine/publisher_key.h"

#include "platform/crypto.h"
#include "base/der_codec.h"

bool IsUsablePublisherKey(const std::string& keyDer) {
    uint8_t point[64];
    return P256PointFromSubjectPublicKeyInfo(keyDer, point) && CanImportP256PublicKey(point);
}

bool VerifyPublisherSignature(const std::string& keyDer, const std::string& message, const std::string& derSignature) {
    uint8_t point[64], signature[64];
    // The order matters: point and signature hold nothing until their decoders have succeeded.
    return P256PointFromSubjectPublicKeyInfo(keyDer, point) && EcdsaSignatureFromDer(derSignature, signature) &&
           VerifyEcdsaP256Sha256(point, message, signature);
}
