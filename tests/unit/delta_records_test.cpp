// What "UpDate.sum" must record of a list's deltas: format 3, and for each D or J entry a guard
// of its destination that gives the base.
#include <gtest/gtest.h>

#include "engine/delta_records.h"
#include "engine/digest_file.h"
#include "engine/update_list.h"

namespace {

// Parses small update lists and checks DeltasRecorded on them together with a format version and
// hand-made guards. Each row of the table goes through ParseUpdateList first; then DeltasRecorded
// is held to the row's flag, and HoldsDeltas to an answer read from the list's raw text. GuardOf
// sets no digests, so rows differ just in names, version and whether the destination existed
// before.
GuardLine GuardOf(const std::string& file, const std::string& entry, bool absentBefore = false) {
    GuardLine guard;
    guard.file = file;
    guard.entry = entry;
    guard.absentBefore = absentBefore;
    guard.oldSize = absentBefore ? 0 : 7;
    return guard;
}

TEST(DeltaRecords, EachDeltaNeedsFormat3AndAGuardWithItsBase) {
    const struct {
        const char* what;
        std::string list;
        int version;
        std::vector<GuardLine> guards;
        bool recorded;
    } cases[] = {
        {"no delta, no sum", "R\ta.txt\nI\tg.pak\ts\te\n", 0, {}, true},
        {"a loose delta, guarded", "D\ta.txt\n", 3, {GuardOf("a.txt", "")}, true},
        {"a loose delta guarded in another case", "D\tdata\\A.TXT\n", 3, {GuardOf("Data\\a.txt", "")}, true},
        {"a loose delta without \"UpDate.sum\"", "D\ta.txt\n", 0, {}, false},
        {"a loose delta in format 2", "D\ta.txt\n", 2, {GuardOf("a.txt", "")}, false},
        {"a loose delta without a guard", "R\tb.txt\nD\ta.txt\n", 3, {GuardOf("b.txt", "")}, false},
        {"a loose delta whose guard has no base", "D\ta.txt\n", 3, {GuardOf("a.txt", "", true)}, false},
        {"a loose delta guarded only as a pack entry", "D\ta.txt\n", 3, {GuardOf("a.txt", "a.txt")}, false},
        {"a pack delta, guarded", "J\tg.pak\tsrc\tMap\\A.bin\n", 3, {GuardOf("G.PAK", "map\\a.bin")}, true},
        {"a pack delta named by its source", "J\tg.pak\ta.bin\n", 3, {GuardOf("g.pak", "a.bin")}, true},
        {"a pack delta guarded as another entry", "J\tg.pak\tsrc\ta.bin\n", 3, {GuardOf("g.pak", "src")}, false},
        {"a pack delta guarded only as the loose pack", "J\tg.pak\tsrc\ta.bin\n", 3, {GuardOf("g.pak", "")}, false},
        {"a pack delta whose guard has no base", "J\tg.pak\ta.bin\n", 3, {GuardOf("g.pak", "a.bin", true)}, false},
    };
    for (const auto& c : cases) {
        UpdateList list;
        ASSERT_TRUE(ParseUpdateList(c.list, &list)) << c.what;
        EXPECT_EQ(DeltasRecorded(list, c.version, c.guards), c.recorded) << c.what;
        // D is looked for at the start of the text and after a line feed, J at the start alone,
        // since no row puts a J entry on a later line. A row that does so needs a "\nJ" search
        // here too.
        bool deltas = c.list.find('D') == 0 || c.list.find("\nD") != std::string::npos || c.list.find('J') == 0;
        EXPECT_EQ(HoldsDeltas(list), deltas) << c.what;
    }
}

}  // namespace
