#include "tools/patchkit/updater_program.h"

#include "engine/digest_file.h"
#include "engine/product.h"
#include "fileio/file_handle.h"
#include "res/resource.h"
#include "tools/patchkit/pe_resource.h"
#include "tools/patchkit/publisher_check.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Far above the few bytes each resource holds: a larger one is not what the program reads.
constexpr uint32_t kMaxFormatResourceBytes = 8;
constexpr uint32_t kMaxProductResourceBytes = 4096;

// The decimal number of the format resource; 0 when it holds none.
int DeclaredFormat(const std::string& declared) {
    if (declared.empty() || declared.size() > 4 || declared.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(declared);
}

}  // namespace

UpdaterFit FitOfUpdater(const std::string& path, const std::string& product, int format) {
    UpdaterFit fit;
    auto refuse = [&](const std::string& why) {
        fit.refusal = "--exe " + why + ": " + Shown(path);
        return fit;
    };
    CFileHandle file;
    if (!file.OpenRead(path.c_str())) return refuse("cannot be read");
    uint16_t machine = 0;
    if (!ReadPeMachine(file, &machine) || machine != kPeMachineX86) return refuse("is not a 32-bit Windows program");

    std::string declared, named;
    switch (ReadPeResource(file, kPeRawDataResource, kAppliedFormatResource, kMaxFormatResourceBytes, &declared)) {
        case PeResourceLookup::Found:
        case PeResourceLookup::TooLarge: break;
        case PeResourceLookup::NotFound:
            return refuse("is not an Update.exe: it does not say which update sets it applies (resource " +
                          std::to_string(kAppliedFormatResource) + ")");
        case PeResourceLookup::NotAProgram: return refuse("is not a Windows program that can be read");
    }
    int applied = DeclaredFormat(declared);
    if (format >= kDeltaDigestFormat && applied < kDeltaDigestFormat)
        return refuse("does not declare that it applies deltas (\"UpDate.sum\" format " +
                      std::to_string(kDeltaDigestFormat) + ", resource " + std::to_string(kAppliedFormatResource) +
                      "); --delta needs an Update.exe that does");
    if (applied != 0 && applied < format)
        return refuse("applies \"UpDate.sum\" up to format " + std::to_string(applied) + ", and the set is of format " +
                      std::to_string(format));

    PeResourceLookup productLookup =
        ReadPeResource(file, kPeRawDataResource, IDR_PRODUCT, kMaxProductResourceBytes, &named);
    if (productLookup == PeResourceLookup::NotAProgram) return refuse("is not a Windows program that can be read");
    std::string own = ProductOfResource(productLookup != PeResourceLookup::NotFound,
                                        productLookup == PeResourceLookup::Found ? named : std::string());
    if (own.find('\0') != std::string::npos)
        return refuse("carries a product it cannot use (resource " + std::to_string(IDR_PRODUCT) +
                      "): it applies no update set");
    if (own != product)
        return refuse("applies only update sets of the product \"" + Shown(own) + "\", and the set is made for \"" +
                      Shown(product) + "\" (--product)");

    // Asked with no key, "carried" is only an empty resource, which the program takes for a key
    // it cannot use; any usable key is "other": the set must be signed with it.
    switch (KeyOfProgram(path, std::string())) {
        case ProgramKey::Carried:
        case ProgramKey::Unusable:
            return refuse("carries a publisher key that it cannot use (not an uncompressed P-256 key): it refuses "
                          "every update set");
        case ProgramKey::NotAProgram: return refuse("is not a Windows program that can be read");
        case ProgramKey::Other:
            fit.warning = "--exe carries a publisher key: it applies the set only once signed with that key "
                          "(patchkit sign OUT --key KEY.pem)";
            break;
        case ProgramKey::Unkeyed:
        case ProgramKey::NoProgram: break;
    }
    return fit;
}
