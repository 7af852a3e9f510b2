#include "tools/patchkit/sign_key.h"

// Signing needs the private key's PEM, which CNG does not read; publishers sign on Linux or
// with the openssl command line (the README shows both).
bool SignWithPemKey(const std::string&, const std::string&, std::string*, std::string* error) {
    *error = "patchkit.exe does not sign; use patchkit on Linux or: openssl dgst -sha256 -sign KEY.pem "
             "-out UpDate.sig UpDate.sum";
    return false;
}
