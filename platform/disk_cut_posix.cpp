#include "platform/disk_cut_posix.h"

DiskCut g_diskCut;

DiskCutPart DiskCutLets(uint64_t offset, uint64_t size) {
    DiskCut& cut = g_diskCut;
    // Tools write from several threads; only the count changes without a cut armed.
    __atomic_add_fetch(&cut.writesSeen, 1, __ATOMIC_RELAXED);
    if (cut.writesBeforeCut < 0) return {0, size};
    if (cut.writesBeforeCut > 0) {
        --cut.writesBeforeCut;
        return {0, size};
    }
    if (cut.tearAtBoundary < 0) return {0, 0};
    uint64_t boundary = (offset / kSectorSize + 1 + uint64_t(cut.tearAtBoundary)) * kSectorSize;
    cut.tearAtBoundary = -1;  // only the write at the cut is torn; later ones are dropped
    if (boundary >= offset + size) return {0, 0};
    cut.torn = true;
    return cut.tailLands ? DiskCutPart{boundary - offset, size} : DiskCutPart{0, boundary - offset};
}

bool DiskCutLetsTruncate() { return DiskCutLets(0, 1).end == 1; }

bool DiskCutLetsFlush() { return g_diskCut.writesBeforeCut != 0; }

bool DiskCutLetsRename() { return DiskCutLetsTruncate(); }

bool DiskCutLetsCreate() { return DiskCutLetsTruncate(); }

bool DiskCutLetsRemove() { return DiskCutLetsTruncate(); }
