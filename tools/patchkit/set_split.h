#pragma once
#include <cstddef>
#include <vector>

// How the entries of one update are shared among update sets whose lists hold at most
// `capacity` lines each. A loose entry takes one line; a set with pack entries takes two more
// for the P line that selects its source pack and the bare P that closes it.
struct SetShare {
    std::vector<size_t> loose;    // indices into the loose entries, ascending
    std::vector<size_t> entries;  // indices into the pack entries, ascending
};

// packs: the pack entries' indices, one group per destination pack. Each group stays in as few
// sets as it fits in (the largest placed first); the loose entries fill what is left, in order.
std::vector<SetShare> ShareAmongSets(size_t looseCount, const std::vector<std::vector<size_t>>& packs, size_t capacity);
