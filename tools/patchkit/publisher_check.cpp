/*
 * Judges an update set against one publisher key and puts each verdict into words. One path reads
 * the key resource out of the set's program and compares it with the given DER bytes; the other
 * reads the digest file and its signature and verifies the second over the first. The two paths
 * share no state and can run in either order. Each gives an enum value, which WordsFor turns into
 * text.
 */
#include "tools/patchkit/publisher_check.h"

#include "engine/digest_file.h"
#include "engine/publisher_key.h"
#include "engine/update_set_check.h"
#include "fileio/file_handle.h"
#include "platform/os_services.h"
#include "res/resource.h"
#include "tools/patchkit/pe_resource.h"
#include "tools/patchkit/tool_fs.h"

namespace {
// Far above the 91 bytes of a key: a larger resource is no key, and is not read.
constexpr uint32_t kMaxKeyResourceBytes = 4096;
}  // namespace

ProgramKey ProgramKeyOf(const std::string& folder, const std::string& keyDer) {
    std::string path = JoinPath(folder, kUpdaterProgramName);
    // Tested before the open, because KeyOfProgram answers NotAProgram for a file it cannot open,
    // and a missing program would then look like a damaged one.
    if (!FileExists(path.c_str())) return ProgramKey::NoProgram;
    return KeyOfProgram(path, keyDer);
}

ProgramKey KeyOfProgram(const std::string& path, const std::string& keyDer) {
    CFileHandle file;
    std::string resource;
    if (!file.OpenRead(path.c_str())) return ProgramKey::NotAProgram;
    switch (ReadPeResource(file, kPeRawDataResource, IDR_PUBLISHER_KEY, kMaxKeyResourceBytes, &resource)) {
        case PeResourceLookup::NotAProgram: return ProgramKey::NotAProgram;
        case PeResourceLookup::NotFound: return ProgramKey::Unkeyed;
        case PeResourceLookup::TooLarge: return ProgramKey::Unusable;
        case PeResourceLookup::Found: break;
    }
    // Equal bytes settle it without a usability test, so Carried does not say whether keyDer
    // itself works. Only a different resource is tested, to tell another working key from bytes
    // that are no key.
    if (resource == keyDer) return ProgramKey::Carried;
    return IsUsablePublisherKey(resource) ? ProgramKey::Other : ProgramKey::Unusable;
}

SetSignature SignatureOf(const std::string& folder, const std::string& keyDer) {
    std::string sum, signature;
    // The sum is read first, so a folder with neither file gives NoSum, not NoSignature.
    if (!ReadSmallFile(JoinPath(folder, kDigestFileName).c_str(), kMaxDigestFileBytes, &sum))
        return SetSignature::NoSum;
    if (!ReadSmallFile(JoinPath(folder, kSignatureFileName).c_str(), kMaxSignatureFileBytes, &signature))
        return SetSignature::NoSignature;
    return VerifyPublisherSignature(keyDer, sum, signature) ? SetSignature::Verifies : SetSignature::DoesNotVerify;
}

Wording WordsFor(ProgramKey key) {
    switch (key) {
        case ProgramKey::Carried: return {"carried", "Update.exe carries this key"};
        case ProgramKey::Unkeyed:
            return {"none", "Update.exe carries no publisher key: it will not check the signature"};
        case ProgramKey::Other:
            return {"other", "Update.exe carries another key: it takes only update sets signed with that one"};
        case ProgramKey::Unusable:
            return {"unusable",
                    "Update.exe carries a key that it cannot use (not an uncompressed P-256 key): it refuses every "
                    "update set"};
        case ProgramKey::NoProgram: return {"missing", "the update set has no Update.exe"};
        case ProgramKey::NotAProgram: return {"unreadable", "Update.exe cannot be read as a Windows program"};
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {"", ""};
}

Wording WordsFor(SetSignature signature) {
    switch (signature) {
        case SetSignature::Verifies: return {"verifies", "UpDate.sig verifies with this key"};
        case SetSignature::DoesNotVerify: return {"does not verify", "UpDate.sig does not verify with this key"};
        case SetSignature::NoSignature: return {"missing", "there is no readable UpDate.sig: the update set is not signed"};
        case SetSignature::NoSum:
            return {"no sum", "there is no readable UpDate.sum, which UpDate.sig would vouch for"};
    }
    return {"", ""};
}
