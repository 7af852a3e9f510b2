/*
 * Serves small reads from one buffered block that is refilled at the offset asked for whenever a
 * piece is not wholly inside it, and compares ranges of two files through such readers.
 */
#include "tools/patchkit/block_reader.h"

#include <cstring>

#include "fileio/file_handle.h"

BlockReader::BlockReader(CFileHandle& file) : m_file(file), m_block(new uint8_t[kBlock]) {}

bool BlockReader::Read(uint64_t offset, void* buffer, uint32_t count) {
    if (count >= kBlock) return m_file.ReadAt(int64_t(offset), buffer, count) == count;
    // After a fill at 100 the block ends at 1048676: 16 bytes at 1048670 cross that end, so a new
    // block starts at 1048670.
    if (offset < m_blockStart || offset + count > m_blockStart + m_blockLength) {
        m_blockStart = offset;
        m_blockLength = m_file.ReadAt(int64_t(offset), m_block.get(), kBlock);
        if (m_blockLength < count) return false;
    }
    std::memcpy(buffer, m_block.get() + (offset - m_blockStart), count);
    return true;
}

bool SameBytes(BlockReader& a, uint64_t aOffset, BlockReader& b, uint64_t bOffset, uint32_t size) {
    constexpr uint32_t kPiece = 64u << 10;
    uint8_t left[kPiece], right[kPiece];
    for (uint32_t done = 0; done < size;) {
        uint32_t count = size - done < kPiece ? size - done : kPiece;
        if (!a.Read(aOffset + done, left, count) || !b.Read(bOffset + done, right, count) ||
            std::memcmp(left, right, count) != 0)
            return false;
        done += count;
    }
    return true;
}
