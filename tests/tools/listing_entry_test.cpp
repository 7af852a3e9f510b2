// The rule the Windows tree walk applies to each entry it lists and each handle it opens:
// what Windows reports of an entry (attributes, reparse tag) decides whether it is read,
// walked into, resolved as a link, or refused by its kind.
#include <gtest/gtest.h>

#include "tools/patchkit/listing_entry.h"

namespace {

TEST(ListingEntryTest, AttributesAndReparseTagDecideWhatTheWalkDoes) {
    constexpr uint32_t kFile = 0x20, kFolder = 0x10, kReparse = 0x400;
    const struct {
        const char* what;
        uint32_t attributes, tag;
        ListingAction action;
        std::string kind;
    } cases[] = {
        {"a plain file", kFile, 0, ListingAction::File, ""},
        {"a read-only hidden file", 0x01 | 0x02 | kFile, 0, ListingAction::File, ""},
        {"a folder", kFolder, 0, ListingAction::Folder, ""},
        // A tag without a reparse point attribute is no reparse point (dwReserved0 is undefined then).
        {"a file with a stray tag", kFile, 0xA000000C, ListingAction::File, ""},
        {"a symbolic link to a file", kFile | kReparse, 0xA000000C, ListingAction::Link, ""},
        {"a symbolic link to a folder", kFolder | kReparse, 0xA000000C, ListingAction::Link, ""},
        {"a junction", kFolder | kReparse, 0xA0000003, ListingAction::Link, ""},
        {"a socket made by WSL", kFile | kReparse, 0x80000023, ListingAction::Refuse, "a socket"},
        {"a FIFO made by WSL", kFile | kReparse, 0x80000024, ListingAction::Refuse, "a FIFO"},
        {"a character device made by WSL", kFile | kReparse, 0x80000025, ListingAction::Refuse, "a character device"},
        {"a block device made by WSL", kFile | kReparse, 0x80000026, ListingAction::Refuse, "a block device"},
        {"a WSL symbolic link", kFile | kReparse, 0xA000001D, ListingAction::Refuse,
         "a link Windows does not resolve, reparse tag 0xA000001D"},
        {"an unknown link kind", kFolder | kReparse, 0xE0001234, ListingAction::Refuse,
         "a link Windows does not resolve, reparse tag 0xE0001234"},
        {"a deduplicated file", kFile | kReparse, 0x80000013, ListingAction::File, ""},
        {"a file compressed by WOF", kFile | kReparse, 0x80000017, ListingAction::File, ""},
        {"a cloud files folder", kFolder | kReparse, 0x9000601A, ListingAction::Folder, ""},
        {"a device", 0x40, 0, ListingAction::Refuse, "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListingDecision decision = DecideListingEntry(c.attributes, c.tag);
        EXPECT_EQ(int(decision.action), int(c.action));
        EXPECT_EQ(decision.kind, c.kind);
    }
}

}  // namespace
