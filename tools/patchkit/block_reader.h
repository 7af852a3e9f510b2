#pragma once
#include <cstdint>
#include <memory>

class CFileHandle;

// Reads small pieces of a large file (pack names, pack entries of a few KiB) through one
// block, so that walking a pack in its own order costs one system call per block instead of
// one per piece. Pieces larger than the block are read straight through. (A larger block costs
// more than it saves: reading from the system's cache is cheap, fresh pages are not.)
class BlockReader {
public:
    explicit BlockReader(CFileHandle& file);
    // False when the file holds fewer than count bytes at offset.
    bool Read(uint64_t offset, void* buffer, uint32_t count);

private:
    static constexpr uint32_t kBlock = 1u << 20;
    CFileHandle& m_file;
    std::unique_ptr<uint8_t[]> m_block;
    uint64_t m_blockStart = 0;
    uint32_t m_blockLength = 0;
};

// Whether size bytes at a in one file equal size bytes at b in another.
bool SameBytes(BlockReader& a, uint64_t aOffset, BlockReader& b, uint64_t bOffset, uint32_t size);
