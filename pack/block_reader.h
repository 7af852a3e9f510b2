#pragma once
#include <cstdint>
#include <memory>

class CFileHandle;

// Reads small pieces of a large file (pack names, pack entries of a few KiB) through one
// block, so that walking a pack in its own order costs one system call per block instead of
// one per piece. Pieces as large as the block are read straight through. (A larger block costs
// more than it saves: reading from the system's cache is cheap, fresh pages are not.)
class BlockReader {
public:
    static constexpr uint32_t kBlock = 256u << 10;

    explicit BlockReader(CFileHandle& file);
    // False when the file holds fewer than count bytes at offset.
    bool Read(uint64_t offset, void* buffer, uint32_t count);
    // The count bytes at offset where the block holds them, read there first; count is below
    // kBlock. Valid until the next call. Null when the file holds fewer.
    const uint8_t* View(uint64_t offset, uint32_t count);

private:
    CFileHandle& m_file;
    std::unique_ptr<uint8_t[]> m_block;
    uint64_t m_blockStart = 0;
    uint32_t m_blockLength = 0;
};

// Whether size bytes at a in one file equal size bytes at b in another.
bool SameBytes(BlockReader& a, uint64_t aOffset, BlockReader& b, uint64_t bOffset, uint32_t size);
// The SHA-256 of size bytes at offset, hashed where the block holds them. False when the file
// holds fewer or the hash provider fails.
bool DigestOfBytes(BlockReader& reader, uint64_t offset, uint32_t size, uint8_t digest[32]);
