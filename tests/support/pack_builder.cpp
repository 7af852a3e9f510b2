/*
 * Lays out a whole pack in memory: a 24-byte header, each name and content in turn, then the index
 * of 20-byte records. Build notes each position as it appends, writes the index from those notes,
 * and patches the header last, when the index position is known.
 */
#include "tests/support/pack_builder.h"

PackBuilder& PackBuilder::Add(const std::string& name, const std::string& content, uint32_t reserved) {
    entries.push_back(Entry{name, ToBytes(content), reserved});
    return *this;
}

Bytes RecordBytes(uint32_t nameOffset, uint32_t nameLength, uint32_t dataOffset, uint32_t dataSize,
                  uint32_t reserved) {
    Bytes record;
    for (uint32_t v : {nameOffset, nameLength, dataOffset, dataSize, reserved}) AppendLE32(record, v);
    return record;
}

Bytes PackBuilder::Build() {
    Bytes file(magic.begin(), magic.end());
    file.insert(file.end(), unnamed.begin(), unnamed.end());
    file.resize(24);
    // Build may run again after another Add, so the places of the former run must go.
    placed.clear();
    for (const Entry& e : entries) {
        Placed p;
        p.nameOffset = static_cast<uint32_t>(file.size());
        // The length counts the terminating zero. With "one" holding "1111" the name is at 24 with
        // length 4, the content at 28 and the index at 32, which makes a file of 52 bytes.
        p.nameLength = static_cast<uint32_t>(e.name.size() + 1);
        file.insert(file.end(), e.name.begin(), e.name.end());
        file.push_back(0);
        p.dataOffset = static_cast<uint32_t>(file.size());
        p.dataSize = static_cast<uint32_t>(e.content.size());
        file.insert(file.end(), e.content.begin(), e.content.end());
        placed.push_back(p);
    }
    indexOffset = static_cast<uint32_t>(file.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Placed& p = placed[i];
        Bytes r = RecordBytes(p.nameOffset, p.nameLength, p.dataOffset, p.dataSize, entries[i].reserved);
        file.insert(file.end(), r.begin(), r.end());
    }
    PutLE32(file, 16, indexOffset);
    PutLE32(file, 20, static_cast<uint32_t>(entries.size() * 20));
    return file;
}
