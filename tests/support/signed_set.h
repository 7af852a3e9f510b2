#pragma once
#include <string>
#include <vector>

// Small update sets signed with the openssl command line, for the tests of the digests, the
// publisher's signature and the guard:
//   openssl ecparam -name prime256v1 -genkey -noout -out a.pem
//   openssl pkey -in a.pem -pubout -outform DER -out a.der
//   openssl dgst -sha256 -sign a.pem -out a.sig UpDate.sum
// and the same with keys b, c and d. The private keys were thrown away.
extern const char kSignedList[];      // "UpDate.lst": C new.txt, R old.txt
extern const char kSignedNewTxt[];    // new.txt
extern const char kSignedOldTxt[];    // old.txt, the replacement of "old\r\n"
extern const std::string kSignedSum;  // "UpDate.sum" of those three files, format 1
extern const std::string kKeyA, kSigA, kKeyB, kSigB;  // DER keys, DER signatures of kSignedSum
extern const char kPemA[];                            // kKeyA as PEM
// Private keys for the tests that sign, as the openssl command line wrote them: E by "openssl
// ecparam -name prime256v1 -genkey -noout" (SEC1), F by "openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256" (PKCS#8); their private values (as "openssl ec -text" shows them),
// their DER public keys, and E's PEM public key ("openssl pkey -pubout").
extern const char kPrivatePemE[], kPrivatePemF[];
extern const std::string kSecretE, kSecretF, kKeyE, kKeyF;
extern const char kPublicPemE[];
// E as openssl ec writes it with -no_public, -conv_form compressed, -param_enc explicit; E
// encrypted ("openssl pkcs8 -topk8"); and a key of the curve P-384.
extern const char kPrivatePemENoPublic[], kPrivatePemECompressed[], kPrivatePemEExplicit[], kPrivatePemEEncrypted[],
    kPrivatePemP384[];
// The same set as make writes it now: format 2, the product, old.txt guarded.
extern const std::string kSignedSum2;
extern const std::string kKeyC, kSigC, kKeyD, kSigD;  // DER keys, DER signatures of kSignedSum2

// The product line of "UpDate.sum" for the game's own product, "Quillfen\トヴァルーン".
extern const std::string kProductLine;

// A game in three versions, 0 to 2: data.txt and the entry map.bin of game.pak; and the
// update sets signed with key c that bring version 0 to 1 and 1 to 2 (each guards data.txt
// and game.pak > map.bin), and one that brings 0 to 1 of another product.
struct GuardedSet {
    int version;  // the version it brings
    std::string sum;
    std::string signature;
};
extern const char kGuardedList[];  // R data.txt, I game.pak map.bin
extern const char* const kGuardedData[3];
extern const char* const kGuardedMap[3];
extern const GuardedSet kGuardedSet1, kGuardedSet2, kGuardedSetOfOtherProduct;

std::string FromHex(const std::string& hex);

// "UpDate.sum", format 1, of these files of folder (names relative to it, as the list spells
// them), hashed by the platform's SHA-256.
std::string SumOfFiles(const std::string& folder, const std::vector<std::string>& names);
