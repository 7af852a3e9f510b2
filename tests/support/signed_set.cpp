#include "tests/support/signed_set.h"

#include <gtest/gtest.h>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "fileio/file_handle.h"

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

// Private keys of the tests that sign, as the openssl command line wrote them (test keys, made
// for these tests only):
//   e.pem: openssl ecparam -name prime256v1 -genkey -noout -out e.pem                  (SEC1)
//   f.pem: openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out f.pem   (PKCS#8)
const char kPrivatePemE[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIKsaP/CcSEjQuxrfQHdTDIX8z2kLfkGYjEvtFaH21isgoAoGCCqGSM49\n"
    "AwEHoUQDQgAEtKLZV3mXKvl/76UsD3F8W62hqd4LbgHqZAsl6D21/ty1uRz97CAd\n"
    "xpzKEVBkQh/v4U0RxjbcN3cBR0oWYbwABA==\n"
    "-----END EC PRIVATE KEY-----\n";
const char kPrivatePemF[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglepn00TYVjLH2ilW\n"
    "SlkaoaWJHSFc/dPA/N2aswCJfuehRANCAARxzlWKKPC5qg1rAorxjEAF7yNjhwg9\n"
    "wzUfWwStmxwNz+uksUwdYE6hQqUgqsMH/9Fnt2kaoQ7xRNEiQDViJwJQ\n"
    "-----END PRIVATE KEY-----\n";
// openssl ec -in e.pem -text: the private value.
const std::string kSecretE = FromHex("ab1a3ff09c4848d0bb1adf4077530c85fccf690b7e41988c4bed15a1f6d62b20");
const std::string kSecretF = FromHex("95ea67d344d85632c7da29564a591aa1a5891d215cfdd3c0fcdd9ab300897ee7");
// openssl pkey -in e.pem -pubout (-outform DER)
const char kPublicPemE[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEtKLZV3mXKvl/76UsD3F8W62hqd4L\n"
    "bgHqZAsl6D21/ty1uRz97CAdxpzKEVBkQh/v4U0RxjbcN3cBR0oWYbwABA==\n"
    "-----END PUBLIC KEY-----\n";
const std::string kKeyE = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004b4a2d95779972af97fefa52c0f717c5bada1a9de0b6e01ea64"
    "0b25e83db5fedcb5b91cfdec201dc69cca115064421fefe14d11c636dc377701474a1661bc0004");
const std::string kKeyF = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000471ce558a28f0b9aa0d6b028af18c4005ef236387083dc3351f"
    "5b04ad9b1c0dcfeba4b14c1d604ea142a520aac307ffd167b7691aa10ef144d122403562270250");
// e.pem written otherwise:
//   openssl ec -in e.pem -no_public                 (without the public key)
const char kPrivatePemENoPublic[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEIKsaP/CcSEjQuxrfQHdTDIX8z2kLfkGYjEvtFaH21isgoAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";
//   openssl ec -in e.pem -conv_form compressed      (the public key compressed)
const char kPrivatePemECompressed[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MFcCAQEEIKsaP/CcSEjQuxrfQHdTDIX8z2kLfkGYjEvtFaH21isgoAoGCCqGSM49\n"
    "AwEHoSQDIgACtKLZV3mXKvl/76UsD3F8W62hqd4LbgHqZAsl6D21/tw=\n"
    "-----END EC PRIVATE KEY-----\n";
//   openssl ec -in e.pem -param_enc explicit        (the curve's parameters, not its name)
const char kPrivatePemEExplicit[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MIIBaAIBAQQgqxo/8JxISNC7Gt9Ad1MMhfzPaQt+QZiMS+0VofbWKyCggfowgfcC\n"
    "AQEwLAYHKoZIzj0BAQIhAP////8AAAABAAAAAAAAAAAAAAAA////////////////\n"
    "MFsEIP////8AAAABAAAAAAAAAAAAAAAA///////////////8BCBaxjXYqjqT57Pr\n"
    "vVV2mIa8ZR0GsMxTsPY7zjw+J9JgSwMVAMSdNgiG5wSTamZ44ROdJreBn36QBEEE\n"
    "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54W\n"
    "K84zV2sxXs7LtkBoN79R9QIhAP////8AAAAA//////////+85vqtpxeehPO5ysL8\n"
    "YyVRAgEBoUQDQgAEtKLZV3mXKvl/76UsD3F8W62hqd4LbgHqZAsl6D21/ty1uRz9\n"
    "7CAdxpzKEVBkQh/v4U0RxjbcN3cBR0oWYbwABA==\n"
    "-----END EC PRIVATE KEY-----\n";
//   openssl pkcs8 -topk8 -in e.pem -passout pass:secret
const char kPrivatePemEEncrypted[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhIEVutDBIVmwICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEL/B7DtP1pf7tsFKcOoZygwEgZBZ\n"
    "yPSMOQHRdr7rRuwLysxRYgGguhydynrL4Q3tPGLnwSYIEhlyJ+cKc/RxU5hvUrRy\n"
    "Bd+BXJQM5zkHb0Ez55mkaKvopTgoBpTxO34N52mT0Ny6MdZ/Y0kkgxxkgEnhC7jc\n"
    "OxYunV4d0jT88BZTraK42pc1f0GB1iEeqLtV7emSHytEtB71N+JUAqeTCeVCILA=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// openssl ecparam -name secp384r1 -genkey -noout
const char kPrivatePemP384[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MIGkAgEBBDCeUwaDqpPeWqwaDGMurkMdAx7HsF9tIMa0gB9/8hBpmtopIhop0eKr\n"
    "fffbe26Nbw+gBwYFK4EEACKhZANiAATEvmqma4cMJ/epLDVO9Pei6Yg9SkCGd97n\n"
    "uQJbah2MxoEClCDNTdQV2LuRljYfX2gzXKYNAnJKUqJmsoisJDMeIXmeQrBbJfKj\n"
    "d+aIuHdFQAshJRGK5uQyO4PZ4wJAsNQ=\n"
    "-----END EC PRIVATE KEY-----\n";

const std::string kProductLine = "product Quillfen\\\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93\r\n";

// Digests by sha256sum; old.txt was "old\r\n".
const std::string kSignedSum2 =
    "UpDate.sum 2 SHA-256\r\n" + kProductLine +
    "acfe0ca6859104f6abf3b51fb936c5044de46dd020595f524b42edd9b788c9fd 22 UpDate.lst\r\n"
    "cdba66f93b029372b55ef8112536aed0829a14d70b294c1a9e33a49ed4ad757a 10 new.txt\r\n"
    "b426df25816fe2469e0f058f78860620479140eddf569cb09e500d8c84ca4fa1 10 old.txt\r\n"
    "guard 117c5d6a0f57e8e25b4b29cfd7db1d73c3c5e5dbf67fbcb33d218bc295c32d25 5 "
    "b426df25816fe2469e0f058f78860620479140eddf569cb09e500d8c84ca4fa1 10 old.txt\r\n";
const std::string kKeyC = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000497300ce9e60594fd31aa03e330fd056b507394c3a23ffae18785"
    "816f97e40a759e9d6557e29aea2b3d887939c331323c85edcf6665fcc74ce4ae1ece3d49e87f");
const std::string kSigC = FromHex(
    "30440220312a18fb34df27c988642bd6034adc34600a94b057b9e7374fbf9650611c216302206eafb0451b67b492c6eaf9b34fd911"
    "60fca6ff1ec58b691f6c7e272d97ba0e38");
const std::string kKeyD = FromHex(
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004a021dc1f86d1f3f539d5217ca8f357fdee54136a7934f1e7c0ff"
    "7a39c17d1974d862b2c7a411262ca5ef696cfe91370ef6d2c48aee109c41ee2872a3c1dec915");
const std::string kSigD = FromHex(
    "3045022100a6a78f9d67f633e51b8cf6122960a2c0faff3b7d64e23d8877d5c20dfcd1cd1b02202a8bfb195d2d2afaee1a077525c5"
    "7136fe9721714751dd718f63309873d0cf17");

const char kGuardedList[] = "R\tdata.txt\r\nI\tgame.pak\tmap.bin\r\n";
const char* const kGuardedData[3] = {"data 0\r\n", "data one\r\n", "data two, longer\r\n"};
const char* const kGuardedMap[3] = {"map 0\r\n", "map one\r\n", "map two, longer\r\n"};

namespace {

// Digests by sha256sum of the list and of each version's data.txt and map.bin.
const std::string kListLine = "c378b9ad6a6e688f8bf6a3c788413ab8573d62e12417c2f5ec3ef0ba578d7f3b 32 UpDate.lst\r\n";
const std::string kData0 = "c8bbe0966e5c5f495654206714fa9ef03a1cff39202a333edb0a2f45878bdf05 8";
const std::string kData1 = "2522625ad74464f33643d83a9477e8fc5986b0c3c381a0bd0092a18bce99fb51 10";
const std::string kData2 = "24a683bf13162fd0517fa99a8d394d22905b8385fde4747d37ff380475210a30 18";
const std::string kMap0 = "dc29568929eb10bd4aa8edd05b7342163037f2e8e45e355736af467c23a88cb3 7";
const std::string kMap1 = "82000124c4a91edd770ee9350cbafd3075fb2e194b26a36ed4c484d25971ed46 9";
const std::string kMap2 = "4d19b198a7268a24a3c808c35d3030130cb347d323ce0be474a158ee2cb339be 17";

std::string GuardedSum(const std::string& productLine, const std::string& dataFrom, const std::string& dataTo,
                       const std::string& mapFrom, const std::string& mapTo) {
    return "UpDate.sum 2 SHA-256\r\n" + productLine + kListLine + dataTo + " data.txt\r\n" + mapTo +
           " map.bin\r\n" + "guard " + dataFrom + " " + dataTo + " data.txt\r\n" + "guard " + mapFrom + " " + mapTo +
           " game.pak map.bin\r\n";
}

}  // namespace

const GuardedSet kGuardedSet1 = {
    1, GuardedSum(kProductLine, kData0, kData1, kMap0, kMap1),
    FromHex("3046022100c399bf5c3fe2d31f97db223b7abce4355927ddf4caf06bd38536bbaf2fa64b6a022100d641e6eebff7ccd5d1aab5d4"
            "600491e5bc936177375a9bc6afca10c5d1cc143e")};
const GuardedSet kGuardedSet2 = {
    2, GuardedSum(kProductLine, kData1, kData2, kMap1, kMap2),
    FromHex("3044022043b074f18c1950a57447ba591b08811c822a25a79bdf883367f8ce344204d4e202202db7f38ee3fe6abfab3e28718d"
            "11b73f2687fd52e30693ed003eb122281b3f75")};
const GuardedSet kGuardedSetOfOtherProduct = {
    1, GuardedSum("product Quillfen\\Other\r\n", kData0, kData1, kMap0, kMap1),
    FromHex("3045022100b65434a5a3a1ce09d161dccefeb81a0663e237f9d2cffb8ec86fb8d6fc953b0e02206197f9f422b51e14ddb58634"
            "3937eadfac3e5202da58cbed9301dd17e103f1b4")};

std::string SumOfFiles(const std::string& folder, const std::vector<std::string>& names) {
    DigestFile sum;
    sum.version = 1;
    for (const std::string& name : names) {
        DigestLine line;
        line.name = name;
        CFileHandle file;
        EXPECT_TRUE(file.OpenRead((folder + "/" + name).c_str())) << name;
        EXPECT_TRUE(DigestOfFile(file, &line.size, line.sha256)) << name;
        sum.files.push_back(line);
    }
    return FormatDigestFile(sum);
}
