#pragma once
#include <string>

// Signs message with the ECDSA P-256 private key given as PEM text (as
// "openssl ecparam -name prime256v1 -genkey" or "openssl genpkey" writes it) over SHA-256, and
// gives the DER signature, the form "openssl dgst -sha256 -sign" writes. False with *error
// when the key cannot be read, is not P-256, or this system cannot sign.
bool SignWithPemKey(const std::string& pem, const std::string& message, std::string* der, std::string* error);
