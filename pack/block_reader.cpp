/*
 * Serves small reads from one cached block, which View refills from the requested offset whenever
 * it does not hold the whole piece. Read copies out of that block, while SameBytes and
 * DigestOfBytes walk long ranges in pieces and use the bytes in place.
 */
#include "pack/block_reader.h"

#include <cstring>

#include "fileio/file_handle.h"
#include "platform/crypto.h"

BlockReader::BlockReader(CFileHandle& file) : m_file(file), m_block(new uint8_t[kBlock]) {}

const uint8_t* BlockReader::View(uint64_t offset, uint32_t count) {
    // A piece partly in the block counts as a miss: with bytes 0..262143 held, 100 bytes at 262100
    // reload the block from 262100.
    if (offset < m_blockStart || offset + count > m_blockStart + m_blockLength) {
        m_blockStart = offset;
        m_blockLength = m_file.ReadAt(int64_t(offset), m_block.get(), kBlock);
        // Near the end of the file a short block is normal and fails only when it does not cover
        // count.
        if (m_blockLength < count) return nullptr;
    }
    return m_block.get() + (offset - m_blockStart);
}

bool BlockReader::Read(uint64_t offset, void* buffer, uint32_t count) {
    if (count >= kBlock) return m_file.ReadAt(int64_t(offset), buffer, count) == count;
    const uint8_t* bytes = View(offset, count);
    if (!bytes) return false;
    std::memcpy(buffer, bytes, count);
    return true;
}

namespace {
// Stays below kBlock, as View requires, and lets one load serve up to four pieces.
constexpr uint32_t kPiece = BlockReader::kBlock / 4;
}  // namespace

bool SameBytes(BlockReader& a, uint64_t aOffset, BlockReader& b, uint64_t bOffset, uint32_t size) {
    // Compared where the blocks hold them: no copy, no buffer of its own.
    for (uint32_t done = 0; done < size;) {
        uint32_t count = size - done < kPiece ? size - done : kPiece;
        const uint8_t* left = a.View(aOffset + done, count);
        // left stays valid over this call only because b is a separate reader with its own block.
        const uint8_t* right = left ? b.View(bOffset + done, count) : nullptr;
        if (!right || std::memcmp(left, right, count) != 0) return false;
        done += count;
    }
    return true;
}

bool DigestOfBytes(BlockReader& reader, uint64_t offset, uint32_t size, uint8_t digest[32]) {
    Sha256 sha;
    for (uint32_t done = 0; done < size;) {
        uint32_t count = size - done < kPiece ? size - done : kPiece;
        const uint8_t* bytes = reader.View(offset + done, count);
        if (!bytes || !sha.Update(bytes, count)) return false;
        done += count;
    }
    return sha.Finish(digest);
}
