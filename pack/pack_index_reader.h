#pragma once
#include <cstdint>
#include <functional>

#include "pack/pack_format.h"

class BlockReader;
class CFileHandle;

// The one reader of a pack's header and index (layout in pack_format.h), shared by the update
// run's loader, compaction, the run's batches and the publisher's tool.
//
// A pack is a claim: a header of 24 bytes may claim an index of millions of records in a sparse
// file of a few KiB. So every claim is checked against the file's length before anything is
// reserved for it, and the index is read in pieces of a bounded size and handed on record by
// record: what a caller keeps for each record is the caller's choice.

// What a pack's first bytes say, judged against the file's length.
struct PackLayout {
    int64_t fileLength = -1;
    bool headerRead = false;   // the file holds the 24 bytes of a header
    PackHeader header{};       // zeros unless headerRead
    bool signature = false;    // the header starts with the pack signature
    bool indexInside = false;  // the index's whole records lie inside the file

    // Records that can be read: those of an index inside the file, none otherwise.
    uint32_t RecordCount() const { return indexInside ? header.RecordCount() : 0; }
};

// The file's first 24 bytes, zeros where it holds fewer; false when it holds fewer.
bool ReadPackHeaderBytes(CFileHandle& file, uint8_t bytes[kPackHeaderSize]);

// Reads the header of a file of fileLength bytes (the length the caller holds it to) and judges
// the index it claims. False when the file holds no header.
bool ReadPackLayout(CFileHandle& file, int64_t fileLength, PackLayout* layout);

// A header already read (say the one a run committed), judged against the file's length. The
// signature is not judged: a header kept by a run is one that carried it.
PackLayout KnownLayout(const PackHeader& header, int64_t fileLength);

// Hands the records of an index inside the file to visit, in their order, reading the index a
// piece at a time. False when a piece no longer reads whole (the file shrank), or when visit
// returns false; true, visiting nothing, for an index outside the file.
using IndexRecordVisitor = std::function<bool(uint32_t position, const PackIndexRecord& record)>;
bool ForEachIndexRecord(CFileHandle& file, const PackLayout& layout, const IndexRecordVisitor& visit);

// One record of an index inside the file, read through blocks, for a caller that goes back to
// records it has seen. False when position is past the records or the bytes no longer read.
bool ReadIndexRecord(BlockReader& blocks, const PackLayout& layout, uint32_t position, PackIndexRecord* record);
