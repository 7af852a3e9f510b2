// How make --split shares entries among update sets, on small lists.
#include <gtest/gtest.h>

#include "tools/patchkit/set_split.h"

namespace {

using Indices = std::vector<size_t>;

// Gives consecutive indices: Span(5, 5) is 5 to 9, and a count of 0 gives an empty list.
std::vector<size_t> Span(size_t from, size_t count) {
    Indices run;
    for (size_t i = 0; i < count; ++i) run.push_back(from + i);
    return run;
}

TEST(SetSplitTest, PacksStayTogetherAndLooseEntriesFillTheRest) {
    struct Case {
        const char* what;
        size_t loose;
        std::vector<Indices> packs;
        size_t capacity;
        // Loose files and pack entries are numbered apart, each from 0, so Span(0, 2) beside
        // Span(0, 6) is no overlap.
        std::vector<std::pair<Indices, Indices>> sets;  // loose, pack entries
    };
    // In the fourth case 5 + 5 entries already fill the 10 lines, leaving none for P lines, so
    // each pack gets a set. In the last, a set holds 8 of the 20 entries beside its P lines,
    // giving 8, 8 and 4, and the 3 loose files go where the 4 left room.
    const std::vector<Case> cases = {
        {"loose only", 12, {}, 5, {{Span(0, 5), {}}, {Span(5, 5), {}}, {Span(10, 2), {}}}},
        // 6 entries and the two P lines: 8 lines, 2 left for loose entries.
        {"a pack, then loose", 5, {Span(0, 6)}, 10, {{Span(0, 2), Span(0, 6)}, {Span(2, 3), {}}}},
        {"two packs that fit together", 0, {Span(0, 3), Span(3, 4)}, 10, {{{}, Span(0, 7)}}},
        {"the second pack does not fit beside the first", 0, {Span(0, 5), Span(5, 5)}, 10,
         {{{}, Span(0, 5)}, {{}, Span(5, 5)}}},
        {"the larger pack placed first", 0, {Span(0, 2), Span(2, 7)}, 10, {{{}, Span(2, 7)}, {{}, Span(0, 2)}}},
        {"a pack larger than a set: as few sets as fit", 3, {Span(0, 20)}, 10,
         {{{}, Span(0, 8)}, {{}, Span(8, 8)}, {Span(0, 3), Span(16, 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SetShare> shares = ShareAmongSets(c.loose, c.packs, c.capacity);
        // Must stop the test on a mismatch, because the loop below indexes c.sets by the position
        // in shares.
        ASSERT_EQ(shares.size(), c.sets.size());
        for (size_t k = 0; k < shares.size(); ++k) {
            EXPECT_EQ(shares[k].loose, c.sets[k].first) << k;
            EXPECT_EQ(shares[k].entries, c.sets[k].second) << k;
        }
    }
}

}  // namespace
