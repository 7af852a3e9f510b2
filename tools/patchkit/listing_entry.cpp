#include "tools/patchkit/listing_entry.h"

#include <cstdio>

namespace {

// A tag with this bit names another file or folder (a link of some kind); one without it
// stands for the entry's own content, kept by a filter (deduplication, compression, cloud
// files), which reads as the file it is.
constexpr uint32_t kNameSurrogate = 0x20000000;

}  // namespace

ListingDecision DecideListingEntry(uint32_t attributes, uint32_t reparseTag) {
    if (attributes & kAttributeDevice) return {ListingAction::Refuse, "a device"};
    bool folder = (attributes & kAttributeDirectory) != 0;
    if (!(attributes & kAttributeReparsePoint)) return {folder ? ListingAction::Folder : ListingAction::File, ""};
    switch (reparseTag) {
        case kReparseTagSymlink:
        case kReparseTagMountPoint: return {ListingAction::Link, ""};
        // What WSL makes of special files: Windows reads none of them as a file.
        case kReparseTagUnixSocket: return {ListingAction::Refuse, "a socket"};
        case kReparseTagWslFifo: return {ListingAction::Refuse, "a FIFO"};
        case kReparseTagWslCharDevice: return {ListingAction::Refuse, "a character device"};
        case kReparseTagWslBlockDevice: return {ListingAction::Refuse, "a block device"};
        default: break;
    }
    if (reparseTag & kNameSurrogate) {
        char kind[64];
        std::snprintf(kind, sizeof kind, "a link Windows does not resolve, reparse tag 0x%08X", unsigned(reparseTag));
        return {ListingAction::Refuse, kind};
    }
    return {folder ? ListingAction::Folder : ListingAction::File, ""};
}
