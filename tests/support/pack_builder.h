#pragma once
#include <string>
#include <vector>

#include "tests/support/test_files.h"

// A little pack writer of the tests' own, independent of the code under test. It lays out
// header, then each entry's name and content in turn, then the index, and remembers where
// everything went so that tests can compute the bytes they expect after an update.
struct PackBuilder {
    static Bytes DefaultUnnamed() {
        static const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
        return Bytes(bytes, bytes + 10);
    }

    struct Entry {
        std::string name;  // stored with a terminating zero byte
        Bytes content;
        uint32_t reserved = 0;
    };

    Bytes unnamed = DefaultUnnamed();  // header bytes 6 to 15
    std::vector<Entry> entries;
    std::string magic = "QVR001";

    PackBuilder& Add(const std::string& name, const std::string& content, uint32_t reserved = 0);

    // Where Build put things.
    struct Placed {
        uint32_t nameOffset, nameLength, dataOffset, dataSize;
    };
    std::vector<Placed> placed;
    uint32_t indexOffset = 0;

    Bytes Build();
};

// The index record bytes the tests expect, written field by field.
Bytes RecordBytes(uint32_t nameOffset, uint32_t nameLength, uint32_t dataOffset, uint32_t dataSize,
                  uint32_t reserved);
