// Arbitrary bytes as a delta against a small base: the first two bytes are the content size
// that the caller expects (little-endian), the rest the delta. Whatever the delta holds, the
// rebuild ends with a status, the output never takes more than the content size, and a
// rebuild that is done gave exactly that many bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "delta/delta.h"

namespace {

// 4 KiB of bytes with no runs in them, the same for every input.
std::vector<uint8_t> Base() {
    std::vector<uint8_t> base(4096);
    for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t((i * 2654435761u) >> 24);
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> base = Base();
    if (size < 2) return 0;
    uint32_t contentSize = uint32_t(data[0]) | uint32_t(data[1]) << 8;
    uint64_t made = 0;
    DeltaStatus status = ApplyDelta(base.data(), base.size(), data + 2, size - 2, contentSize,
                                    [&](const uint8_t*, size_t count) {
                                        made += count;
                                        return true;
                                    });
    if (made > contentSize || (status == DeltaStatus::kDone && made != contentSize)) std::abort();
    if (status != DeltaStatus::kDone && status != DeltaStatus::kDamaged) std::abort();
    return 0;
}
