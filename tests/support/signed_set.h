#pragma once
#include <string>

// A small update set signed with the openssl command line, for the tests of the digests and
// the publisher's signature:
//   openssl ecparam -name prime256v1 -genkey -noout -out a.pem
//   openssl pkey -in a.pem -pubout -outform DER -out a.der
//   openssl dgst -sha256 -sign a.pem -out a.sig UpDate.sum
// and the same with a second key b. The private keys were thrown away.
extern const char kSignedList[];      // "UpDate.lst": C new.txt, R old.txt
extern const char kSignedNewTxt[];    // new.txt
extern const char kSignedOldTxt[];    // old.txt, the replacement
extern const std::string kSignedSum;  // "UpDate.sum" of those three files
extern const std::string kKeyA, kSigA, kKeyB, kSigB;  // DER keys, DER signatures of kSignedSum
extern const char kPemA[];                            // kKeyA as PEM

std::string FromHex(const std::string& hex);
