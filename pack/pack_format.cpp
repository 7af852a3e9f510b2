/*
 * Turns the raw bytes of a pack into header and record values and back, and answers two questions
 * about them: whether a claimed range fits in the file, and whether two names are the same. The
 * functions keep no state and open no file. Decoders and encoders check no length, so the caller's
 * buffer must hold the whole header or record.
 */
#include "pack/pack_format.h"

#include <cstring>

uint32_t ReadLE32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would
    // overflow the sign bit. Bytes 20, 1, 0, 0 give 276 on a host of either byte order.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

PackHeader PackHeader::Decode(const uint8_t* bytes) {
    PackHeader h;
    std::memcpy(h.magic, bytes + kHeaderMagicAt, sizeof h.magic);
    std::memcpy(h.unnamed, bytes + kHeaderUnnamedAt, sizeof h.unnamed);
    h.indexOffset = ReadLE32(bytes + kHeaderIndexOffsetAt);
    h.indexSize = ReadLE32(bytes + kHeaderIndexSizeAt);
    return h;
}

void PackHeader::Encode(uint8_t* bytes) const {
    std::memcpy(bytes + kHeaderMagicAt, magic, sizeof magic);
    std::memcpy(bytes + kHeaderUnnamedAt, unnamed, sizeof unnamed);
    WriteLE32(bytes + kHeaderIndexOffsetAt, indexOffset);
    WriteLE32(bytes + kHeaderIndexSizeAt, indexSize);
}

PackIndexRecord PackIndexRecord::Decode(const uint8_t* bytes) {
    // The values are matched by place, so they must stay in the order in which the struct declares
    // its fields.
    return PackIndexRecord{ReadLE32(bytes + kRecordNameOffsetAt), ReadLE32(bytes + kRecordNameLengthAt),
                           ReadLE32(bytes + kRecordDataOffsetAt), ReadLE32(bytes + kRecordDataSizeAt),
                           ReadLE32(bytes + kRecordReservedAt)};
}

void PackIndexRecord::Encode(uint8_t* bytes) const {
    WriteLE32(bytes + kRecordNameOffsetAt, nameOffset);
    WriteLE32(bytes + kRecordNameLengthAt, nameLength);
    WriteLE32(bytes + kRecordDataOffsetAt, dataOffset);
    WriteLE32(bytes + kRecordDataSizeAt, dataSize);
    WriteLE32(bytes + kRecordReservedAt, reserved);
}

uint64_t PackIndexBytes(const PackHeader& header) {
    return uint64_t{header.RecordCount()} * kPackIndexRecordSize;
}

bool PackIndexInside(const PackHeader& header, int64_t fileLength) {
    // The sign is tested first because a negative length would turn into a huge unsigned one. The
    // sum is taken in 64 bits and cannot wrap: indexOffset 100 with indexSize 50 counts 40 bytes,
    // so a file of 140 bytes passes and one of 139 fails.
    return fileLength >= 0 && header.indexOffset + PackIndexBytes(header) <= uint64_t(fileLength);
}

bool PackNameInside(uint32_t nameOffset, uint32_t nameLength, int64_t fileLength) {
    return fileLength >= 0 && uint64_t{nameOffset} + nameLength <= uint64_t(fileLength);
}

bool PackContentInside(uint32_t dataOffset, uint32_t dataSize, int64_t fileLength) {
    // The loader keeps the offset as a signed 32-bit number: one of 2^31 or more is never read.
    return int64_t{dataOffset} < kPackOffsetLimit && fileLength >= 0 &&
           uint64_t{dataOffset} + dataSize <= uint64_t(fileLength);
}

bool HasPackSignature(const uint8_t* sixBytes) {
    const uint8_t* magic = reinterpret_cast<const uint8_t*>(kPackMagic);
    // The last two characters are spelled out here, so a change to the end of kPackMagic must be
    // made here as well.
    return ReadLE32(sixBytes) == ReadLE32(magic) && sixBytes[4] == '0' && sixBytes[5] == '1';
}

namespace {
uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }
}  // namespace

bool PackNamesEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    for (uint32_t i = 0; i < aLength; ++i) {
        if (FoldAscii(static_cast<uint8_t>(a[i])) != FoldAscii(static_cast<uint8_t>(b[i])))
            return false;
    }
    return true;
}

std::string FoldedPackName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(FoldAscii(static_cast<uint8_t>(c)));
    return folded;
}
