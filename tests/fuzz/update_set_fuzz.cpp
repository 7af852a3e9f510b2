// Arbitrary bytes as "UpDate.sum" or as "UpDate.sig" (the first byte chooses). A signature is
// canonical: whatever is taken must be written back byte for byte. "UpDate.sum" of any
// format is too, but for the order of its file and guard lines, which formats 2 and 3 let mix and
// which are written files first: what is taken is written back as the same value, and a file
// whose guard lines all come last is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/digest_file.h"
#include "engine/publisher_key.h"

namespace {

bool SameLines(const DigestLine& a, const DigestLine& b) {
    return a.name == b.name && a.size == b.size && std::memcmp(a.sha256, b.sha256, kDigestBytes) == 0;
}

bool SameGuards(const GuardLine& a, const GuardLine& b) {
    return a.file == b.file && a.entry == b.entry && a.absentBefore == b.absentBefore && a.oldSize == b.oldSize &&
           a.newSize == b.newSize &&
           std::memcmp(a.oldSha256, b.oldSha256, kDigestBytes) == 0 &&
           std::memcmp(a.newSha256, b.newSha256, kDigestBytes) == 0;
}

bool SameSum(const DigestFile& a, const DigestFile& b) {
    if (a.version != b.version || a.product != b.product || a.files.size() != b.files.size() ||
        a.guards.size() != b.guards.size())
        return false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        if (!SameLines(a.files[i], b.files[i])) return false;
    }
    for (size_t i = 0; i < a.guards.size(); ++i) {
        if (!SameGuards(a.guards[i], b.guards[i])) return false;
    }
    return true;
}

// Whether a file line comes after a guard line (the header and the product come before both).
bool FileLineAfterGuard(const std::string& bytes) {
    bool guardSeen = false;
    for (size_t start = 0; start < bytes.size();) {
        bool guard = bytes.compare(start, 6, "guard ") == 0;
        if (guardSeen && !guard) return true;
        guardSeen = guardSeen || guard;
        start = bytes.find("\r\n", start) + 2;  // every line of a parsed file ends so
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        uint8_t signature[64];
        if (EcdsaSignatureFromDer(bytes, signature) && EcdsaSignatureDer(signature) != bytes) std::abort();
        return 0;
    }
    DigestFile sum;
    if (!ParseDigestFile(bytes, &sum)) return 0;
    if (sum.version < 1 || sum.version > kAppliedDigestFormat) std::abort();
    if (sum.version == 1 && (!sum.product.empty() || !sum.guards.empty())) std::abort();
    std::string written = FormatDigestFile(sum);
    if (written.size() != bytes.size()) std::abort();
    DigestFile again;
    if (!ParseDigestFile(written, &again) || !SameSum(sum, again)) std::abort();
    // Lines in the order they are written in give the same bytes.
    if (!FileLineAfterGuard(bytes) && written != bytes) std::abort();
    return 0;
}
