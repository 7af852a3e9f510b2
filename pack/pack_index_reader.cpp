/*
 * Reads a pack's header, judges the index it claims against the file's length, and then decodes
 * records either in sequence or singly. Both ways of reading take their count from
 * PackLayout::RecordCount, which is 0 for an index outside the file, so neither follows a bad
 * claim.
 */
#include "pack/pack_index_reader.h"

#include <cstring>
#include <vector>

#include "fileio/file_handle.h"
#include "pack/block_reader.h"

namespace {
// Records read at once: 80 KiB, however long the index claims to be.
constexpr uint32_t kRecordsPerPiece = 4096;
}  // namespace

bool ReadPackHeaderBytes(CFileHandle& file, uint8_t bytes[kPackHeaderSize]) {
    std::memset(bytes, 0, kPackHeaderSize);
    return file.ReadAt(0, bytes, kPackHeaderSize) == kPackHeaderSize;
}

bool ReadPackLayout(CFileHandle& file, int64_t fileLength, PackLayout* layout) {
    *layout = PackLayout{};
    // Set before anything can fail, so the caller has the length even when there is no header.
    layout->fileLength = fileLength;
    uint8_t bytes[kPackHeaderSize];
    if (fileLength < int64_t{kPackHeaderSize} || !ReadPackHeaderBytes(file, bytes)) return false;
    *layout = KnownLayout(PackHeader::Decode(bytes), fileLength);
    // Must follow the assignment from KnownLayout, which replaces the whole layout. A wrong
    // signature does not make the call fail.
    layout->signature = HasPackSignature(bytes);
    return true;
}

PackLayout KnownLayout(const PackHeader& header, int64_t fileLength) {
    PackLayout layout;
    layout.fileLength = fileLength;
    layout.headerRead = true;
    layout.header = header;
    layout.indexInside = PackIndexInside(header, fileLength);
    return layout;
}

bool ForEachIndexRecord(CFileHandle& file, const PackLayout& layout, const IndexRecordVisitor& visit) {
    uint32_t count = layout.RecordCount();
    std::vector<uint8_t> piece(size_t{count < kRecordsPerPiece ? count : kRecordsPerPiece} * kPackIndexRecordSize);
    for (uint32_t first = 0; first < count;) {
        // An index of 10000 records is read as 4096, 4096 and 1808.
        uint32_t records = count - first < kRecordsPerPiece ? count - first : kRecordsPerPiece;
        uint32_t bytes = records * kPackIndexRecordSize;
        if (file.ReadAt(int64_t(PackRecordAt(layout.header.indexOffset, first)), piece.data(), bytes) != bytes)
            return false;
        for (uint32_t i = 0; i < records; ++i) {
            // The record is a temporary that ends with the call, so a visitor that needs it later
            // must copy it.
            if (!visit(first + i, PackIndexRecord::Decode(&piece[size_t{i} * kPackIndexRecordSize]))) return false;
        }
        first += records;
    }
    return true;
}

bool ReadIndexRecord(BlockReader& blocks, const PackLayout& layout, uint32_t position, PackIndexRecord* record) {
    uint8_t bytes[kPackIndexRecordSize];
    // The position is checked before any read, and on failure *record keeps its old value.
    if (position >= layout.RecordCount() ||
        !blocks.Read(PackRecordAt(layout.header.indexOffset, position), bytes, sizeof bytes))
        return false;
    *record = PackIndexRecord::Decode(bytes);
    return true;
}
