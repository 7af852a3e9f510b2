#include "tests/support/signed_set.h"

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

const char kSignedList[] = "C\tnew.txt\r\nR\told.txt\r\n";
const char kSignedNewTxt[] = "new file\r\n";
const char kSignedOldTxt[] = "replaced\r\n";
// Digests by sha256sum.
const std::string kSignedSum =
    "UpDate.sum 1 SHA-256\r\n"
    "acfe0ca6859104f6abf3b51fb936c5044de46dd020595f524b42edd9b788c9fd 22 UpDate.lst\r\n"
    "cdba66f93b029372b55ef8112536aed0829a14d70b294c1a9e33a49ed4ad757a 10 new.txt\r\n"
    "b426df25816fe2469e0f058f78860620479140eddf569cb09e500d8c84ca4fa1 10 old.txt\r\n";
const std::string kKeyA = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004b79498c5f433226ec96ef6c9b9bd9156823ba4d37be15d7fe573"
    "d0df58e8c2f980cdab2d7eb19016b5b82fdc0e823050d683d8483b1760b229d72746f37b9c42");
const std::string kSigA = FromHex(
    "3045022070548a050faa7e7b707a487f998ad7dc58ca4bf40e4fa6e3ae14ea4718c0d2710221008b42f2ca0d5d65384242a0409aa7"
    "a1babb2edb5f8dad1025d6b3bc1dd1ee2452");
const std::string kKeyB = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000413d1c343bc8340a935d559d1447878451709fdf0615b577ffd6d"
    "da98157dedacf2ce8f5dc07aa15b8b2fb3aae48e66614152dbbeaa74ba799678f24544b7e72a");
// Its r has 31 bytes: CNG's 32 need the leading zero byte back.
const std::string kSigB = FromHex(
    "3044022000a2fb420c1f58f4f10178641e419458afe46cc2e5f68899af547c2101a432f402201b2c3559016ece55edc8625a372a03"
    "88bb7d66841808e786a6f59b1a60d9d791");
const char kPemA[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEt5SYxfQzIm7JbvbJub2RVoI7pNN7\n"
    "4V1/5XPQ31jowvmAzastfrGQFrW4L9wOgjBQ1oPYSDsXYLIp1ydG83ucQg==\n"
    "-----END PUBLIC KEY-----\n";
