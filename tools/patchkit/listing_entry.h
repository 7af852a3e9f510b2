#pragma once
#include <cstdint>
#include <string>

// What the Windows tree walk does with an entry, from what the system reports of it: its
// attributes and, for a reparse point, its reparse tag (the listing's dwReserved0, or
// FileAttributeTagInfo of a handle opened with FILE_FLAG_OPEN_REPARSE_POINT). The walk asks
// the same question of the listing and of each handle it opens, so a name that became a link
// after the listing is caught. Values are Windows's own, so the rules hold on every system.
enum class ListingAction {
    File,    // read as the file it is
    Folder,  // walked into
    Link,    // a symbolic link or junction: resolved once, read as its target when that lies inside the tree
    Refuse,  // named with its kind and left out
};

struct ListingDecision {
    ListingAction action;
    std::string kind;  // for Refuse: what it is, as the refusal names it ("a FIFO")
};

ListingDecision DecideListingEntry(uint32_t attributes, uint32_t reparseTag);

// The Windows values the decision reads.
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeDevice = 0x40;
constexpr uint32_t kAttributeReparsePoint = 0x400;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagUnixSocket = 0x80000023;
constexpr uint32_t kReparseTagWslFifo = 0x80000024;
constexpr uint32_t kReparseTagWslCharDevice = 0x80000025;
constexpr uint32_t kReparseTagWslBlockDevice = 0x80000026;
constexpr uint32_t kReparseTagWslSymlink = 0xA000001D;
