// Arbitrary bytes as the Update.exe of an update set, read as patchkit check reads its
// publisher key: the lookup stays inside the file and its limit, and what it finds is bytes of
// the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileio/file_handle.h"
#include "tools/patchkit/pe_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/pe_resource_fuzz." + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    constexpr uint32_t kLimit = 256;
    CFileHandle file;
    if (!file.OpenRead(path.c_str())) std::abort();
    std::string bytes;
    if (ReadPeResource(file, kPeRawDataResource, 201, kLimit, &bytes) != PeResourceLookup::Found) return 0;
    std::string whole(reinterpret_cast<const char*>(data), size);
    if (bytes.size() > kLimit || whole.find(bytes) == std::string::npos) std::abort();
    return 0;
}
