#include "tests/support/pack_reader.h"

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace {
std::string Folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
}
}  // namespace

ReadPack ReadPackFile(const std::string& path) {
    Bytes file = ReadFileBytes(path);
    ReadPack pack;
    EXPECT_GE(file.size(), 24u) << path;
    if (file.size() < 24) return pack;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "QVR001") << path;
    pack.unnamed.assign(file.begin() + 6, file.begin() + 16);
    uint32_t indexOffset = GetLE32(file, 16), indexSize = GetLE32(file, 20);
    EXPECT_LE(uint64_t{indexOffset} + indexSize, file.size()) << path;
    for (uint64_t at = indexOffset; at + 20 <= uint64_t{indexOffset} + indexSize && at + 20 <= file.size(); at += 20) {
        uint32_t nameOffset = GetLE32(file, at), nameLength = GetLE32(file, at + 4);
        uint32_t dataOffset = GetLE32(file, at + 8), dataSize = GetLE32(file, at + 12);
        EXPECT_LE(uint64_t{nameOffset} + nameLength, file.size()) << path;
        EXPECT_LE(uint64_t{dataOffset} + dataSize, file.size()) << path;
        if (uint64_t{nameOffset} + nameLength > file.size() || uint64_t{dataOffset} + dataSize > file.size()) continue;
        std::string name(file.begin() + nameOffset, file.begin() + nameOffset + nameLength);
        name = name.substr(0, name.find('\0'));
        pack.names.push_back(name);
        pack.reserved.push_back(GetLE32(file, at + 16));
        pack.contents.emplace(Folded(name), std::string(file.begin() + dataOffset, file.begin() + dataOffset + dataSize));
    }
    return pack;
}
