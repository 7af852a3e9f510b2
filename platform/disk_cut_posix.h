#pragma once
#include <cstdint>

// A test seam of the POSIX layer: the disk as a process killed in the middle of an update
// leaves it. Once the cut is reached, every later write, truncation and flush is dropped while
// it reports success, so the run goes on in memory but nothing more reaches a file. The write
// at the cut may land only in part, torn at a 512-byte sector boundary, as a disk writes a
// sector whole or not at all: the part before the boundary, or (a disk need not write the
// sectors of one request in order) the part after it.
struct DiskCut {
    int64_t writesBeforeCut = -1;  // writes that still land whole; -1: no cut
    int tearAtBoundary = -1;       // the write at the cut lands up to its n-th sector boundary
                                   // after its start (0: the first); -1: it is dropped whole
    bool tailLands = false;        // the torn write lands after the boundary, not before it
    int64_t writesSeen = 0;        // every write and truncation, counted with or without a cut
    bool torn = false;             // a write was cut inside
};
extern DiskCut g_diskCut;

constexpr int64_t kSectorSize = 512;

// Which of size bytes written at offset reach the file: those from first to end (relative to
// offset); counts one write.
struct DiskCutPart {
    uint64_t first;
    uint64_t end;
};
DiskCutPart DiskCutLets(uint64_t offset, uint64_t size);
// Whether a truncation or flush reaches the disk; a truncation counts one write.
bool DiskCutLetsTruncate();
bool DiskCutLetsFlush();
// Whether a rename, or the making of a new file, reaches the disk; counts one write.
bool DiskCutLetsRename();
bool DiskCutLetsCreate();
// Whether the removal of a file reaches the disk; counts one write.
bool DiskCutLetsRemove();
