// patchkit keygen KEY.pem PUB.pem: makes the publisher's ECDSA P-256 key pair with the system's
// crypto and writes the two files that the openssl command line writes:
//   KEY.pem  as "openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem": an ECPrivateKey
//            (SEC1) with the named curve and the public key, "-----BEGIN EC PRIVATE KEY-----",
//            left to its owner alone;
//   PUB.pem  as "openssl pkey -in KEY.pem -pubout -out PUB.pem": the SubjectPublicKeyInfo,
//            "-----BEGIN PUBLIC KEY-----".
// A key file is never replaced: both names must be free. Each file is written in a work folder
// beside it and moved out when whole, over nothing, so a crash leaves no half-written key.
#include <algorithm>

#include "fileio/file_handle.h"
#include "base/der_codec.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/output_path.h"
#include "tools/patchkit/sign_key.h"
#include "tools/patchkit/tool_fs.h"

namespace {

int Failed(const std::string& message) {
    PrintErr("patchkit: " + message + "\n");
    return kExitFailed;
}

// Writes text as out's file inside work, made beside it; a secret is its owner's alone before
// the first byte goes in.
bool WriteInWorkFolder(WorkFolder& work, const OutputPath& out, const std::string& text, bool secret,
                       std::string* error) {
    if (!work.Make(out.folder, out.name + ".partial", error)) return false;
    CFileHandle file;
    bool written = file.CreateNew(work.PathOf(out.name).c_str()) && (!secret || KeepToOwner(file)) &&
                   file.Write(text.data(), uint32_t(text.size())) == text.size() && file.Flush();
    file.Close();
    if (!written) *error = "cannot write " + Shown(out.given);
    return written;
}

}  // namespace

int RunKeygen(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    OutputPath key = SplitOutputPath(args[0]), pub = SplitOutputPath(args[1]);
    if (key.folder == pub.folder && key.name == pub.name)
        return Failed("refused: the private and the public key need a file each: " + Shown(args[0]));
    for (const std::string& refusal : {NewOutputRefusal(key, "the private key"), NewOutputRefusal(pub, "the public key")}) {
        if (!refusal.empty()) return Failed(refusal);
    }
    uint8_t secret[32], point[64];
    std::string error;
    if (!MakeP256KeyPair(secret, point, &error)) return Failed(error);
    std::string privatePem = PemFromDer(P256EcPrivateKeyDer(secret, point), "EC PRIVATE KEY");
    std::string publicPem = PemFromDer(P256SubjectPublicKeyInfo(point), "PUBLIC KEY");
    std::fill(secret, secret + sizeof secret, uint8_t(0));
    RunTestHook("BEFORE_WRITING");
    WorkFolder keyWork, pubWork;
    bool written = WriteInWorkFolder(keyWork, key, privatePem, true, &error) &&
                   WriteInWorkFolder(pubWork, pub, publicPem, false, &error);
    std::fill(privatePem.begin(), privatePem.end(), '\0');
    if (!written || !keyWork.MoveOut(key.name, key.name, &error)) return Failed(error);
    if (!pubWork.MoveOut(pub.name, pub.name, &error)) {
        // The pair is written whole or not at all: the private key was this command's own.
        RemoveFile(JoinPath(key.folder, key.name).c_str());
        return Failed(error);
    }
    PrintOut("wrote the private key to " + Shown(args[0]) + " (keep it secret) and the public key to " +
             Shown(args[1]) + "\n");
    return kExitOk;
}
