#pragma once
#include <cstdint>
#include <string>

// Byte layout of a pack file. All numbers are unsigned 32-bit little-endian; offsets count
// from the start of the file and stay below 2^31.
//
//   offset 0: PackHeader, 24 bytes
//     +0   6  magic        "QVR001", no terminator
//     +6  10  (unnamed)    the game's own; written back exactly as read
//     +16  4  indexOffset  where the index lies
//     +20  4  indexSize    its byte length; records = indexSize / 20, a remainder is ignored
//
//   anywhere: the index, indexSize / 20 PackIndexRecords of 20 bytes, nothing between them
//     +0   4  nameOffset   where the entry's name lies
//     +4   4  nameLength   bytes of the stored name, its terminating zero byte included
//     +8   4  dataOffset   where the entry's content lies
//     +12  4  dataSize     bytes of content
//     +16  4  reserved     the game's own; 0 in records that we add, else kept as read
//
//   anywhere: names (zero-terminated) and contents, in any order.
//
// Updates only append and rewrite fixed places: a changed entry gets its content appended and
// its record repointed; a new entry gets name and content appended and a record in a new index
// (or in room left after the index by this run), which the header's indexOffset and indexSize
// (8 bytes at offset 16) then point at. The old bytes stay, unreferenced, until a pack with
// more dead bytes than live ones is rewritten compactly (pack_compact.h).

constexpr uint32_t kPackHeaderSize = 24;
constexpr uint32_t kPackIndexRecordSize = 20;
constexpr char kPackMagic[] = "QVR001";
constexpr uint32_t kPackMagicSize = 6;

// Where each header field lies, counted from the start of the file.
constexpr uint32_t kHeaderMagicAt = 0;
constexpr uint32_t kHeaderUnnamedAt = 6;
constexpr uint32_t kHeaderUnnamedSize = 10;
constexpr uint32_t kHeaderIndexOffsetAt = 16;
constexpr uint32_t kHeaderIndexSizeAt = 20;
// indexOffset and indexSize side by side: the 8 bytes an update rewrites to commit a new index.
constexpr uint32_t kHeaderIndexFieldsAt = kHeaderIndexOffsetAt;
constexpr uint32_t kHeaderIndexFieldsSize = 8;

// Where each field of an index record lies, counted from the record's start.
constexpr uint32_t kRecordNameOffsetAt = 0;
constexpr uint32_t kRecordNameLengthAt = 4;
constexpr uint32_t kRecordDataOffsetAt = 8;
constexpr uint32_t kRecordDataSizeAt = 12;
constexpr uint32_t kRecordReservedAt = 16;
// dataOffset and dataSize side by side: the 8 bytes a repoint rewrites in place.
constexpr uint32_t kRecordDataFieldsAt = kRecordDataOffsetAt;
constexpr uint32_t kRecordDataFieldsSize = 8;

// The longest stored name that a lookup can find, its zero byte included: a name of the update
// list has at most 255 bytes. A longer stored name is an entry that is there but never found.
constexpr uint32_t kFindableNameLength = 256;
constexpr uint32_t kLongestFindableName = kFindableNameLength - 1;  // without the zero byte

// Where the fields of the record at position lie, for an index at indexOffset.
constexpr uint64_t PackRecordAt(uint32_t indexOffset, uint64_t position) {
    return uint64_t{indexOffset} + position * kPackIndexRecordSize;
}
// No name or content offset of this or more is ever recorded, so a pack stays below 2 GiB.
constexpr int64_t kPackOffsetLimit = int64_t{1} << 31;

uint32_t ReadLE32(const uint8_t* p);
void WriteLE32(uint8_t* p, uint32_t value);

struct PackHeader {
    uint8_t magic[kPackMagicSize];
    uint8_t unnamed[kHeaderUnnamedSize];
    uint32_t indexOffset;
    uint32_t indexSize;

    static PackHeader Decode(const uint8_t* bytes);
    void Encode(uint8_t* bytes) const;
    uint32_t RecordCount() const { return indexSize / kPackIndexRecordSize; }
};

struct PackIndexRecord {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint32_t reserved;

    static PackIndexRecord Decode(const uint8_t* bytes);
    void Encode(uint8_t* bytes) const;
};

// The bounds the loader holds a pack to, which the tool's survey shares so that both judge a
// pack alike. The index is read as its whole records (a remainder of indexSize is never read)
// and must lie inside the file; so must a name; a content must also start below 2^31.
uint64_t PackIndexBytes(const PackHeader& header);
bool PackIndexInside(const PackHeader& header, int64_t fileLength);
bool PackNameInside(uint32_t nameOffset, uint32_t nameLength, int64_t fileLength);
bool PackContentInside(uint32_t dataOffset, uint32_t dataSize, int64_t fileLength);

// True when the first six bytes are the pack signature. The four first bytes are compared as
// one little-endian word, then the fifth and the sixth, as the update run has always done.
bool HasPackSignature(const uint8_t* sixBytes);

// Pack names compare byte for byte with ASCII letters folded, whatever byte of a double-byte
// character they are; the lengths must be equal.
bool PackNamesEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength);

// The name with ASCII letters folded: two names are equal as above exactly when their folded
// forms are, so the folded form can key a table.
std::string FoldedPackName(const std::string& name);

// An update never adds an entry of 0 bytes: a missing entry and new content of 0 bytes count as
// equal, so nothing is written for it.
inline bool UpdateAddsNothing(bool entryMissing, uint64_t newSize) { return entryMissing && newSize == 0; }
