// Arbitrary bytes as "UpDate.sum" or as "UpDate.sig" (the first byte chooses). Both formats
// are canonical: whatever is taken must be written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/digest_file.h"
#include "engine/publisher_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        uint8_t signature[64];
        if (EcdsaSignatureFromDer(bytes, signature) && EcdsaSignatureDer(signature) != bytes) std::abort();
    } else {
        std::vector<DigestLine> lines;
        if (ParseDigestFile(bytes, &lines) && FormatDigestFile(lines) != bytes) std::abort();
    }
    return 0;
}
