// Arbitrary bytes as a pack file: load, look up, read, repoint and add must stay inside their
// buffers and never deliver bytes that are not in the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pack/pack_file.h"

namespace {

std::string PackPath() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/pack_file_fuzz." + std::to_string(getpid());
}

void Store(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void ReadAndCheck(CPackFile& pack, const char* name, size_t fileSize) {
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    if (pack.ReadEntry(name, &content, &size)) {
        if (size > fileSize || content[size] != 0) std::abort();
    }
    pack.ReadEntry(name, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = PackPath();
    Store(path, data, size);

    // Names to look for: a few fixed ones and one taken from the input's tail.
    std::string tail(reinterpret_cast<const char*>(data) + (size > 8 ? size - 8 : 0),
                     size > 8 ? 8 : size);
    tail = tail.c_str();
    const char* names[] = {"", "a", "A", "data\\map.bin", tail.c_str()};

    CPackFile pack(path.c_str());
    for (const char* name : names) ReadAndCheck(pack, name, size);

    pack.SetEntryData(tail.c_str(), static_cast<int64_t>(size), 3);
    pack.AddEntry(0, 1, static_cast<int64_t>(size), 0);
    // An add appends a whole index, however large: bound reads by what the file now is.
    struct stat after;
    if (stat(path.c_str(), &after) != 0) std::abort();
    for (const char* name : names) ReadAndCheck(pack, name, static_cast<size_t>(after.st_size));
    return 0;
}
