/*
 * Places the pack entries first and the loose ones after them, opening a set when those begun lack
 * room. Each group goes whole into the first set that can take it. A group that fits nowhere gets
 * new sets, and smaller groups and loose entries may use the room it leaves.
 */
#include "tools/patchkit/set_split.h"

#include <algorithm>

namespace {

size_t Lines(const SetShare& set) { return set.loose.size() + set.entries.size() + (set.entries.empty() ? 0 : 2); }

// Pack entries that still fit into the set.
size_t EntryRoom(const SetShare& set, size_t capacity) {
    size_t used = Lines(set) + (set.entries.empty() ? 2 : 0);
    return used >= capacity ? 0 : capacity - used;
}

}  // namespace

std::vector<SetShare> ShareAmongSets(size_t looseCount, const std::vector<std::vector<size_t>>& packs, size_t capacity) {
    std::vector<SetShare> sets;
    std::vector<const std::vector<size_t>*> bySize;
    for (const auto& pack : packs) bySize.push_back(&pack);
    std::stable_sort(bySize.begin(), bySize.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
    // With capacity 10 and groups of 12 and 3, the 12 are cut into 8 and 4; the 3 join the 4,
    // where 10 - 6 = 4 entries still fit. Of four loose entries, one then fills that set and three
    // open a new one.
    for (const std::vector<size_t>* pack : bySize) {
        auto whole = std::find_if(sets.begin(), sets.end(),
                                  [&](const SetShare& set) { return EntryRoom(set, capacity) >= pack->size(); });
        if (whole != sets.end()) {
            whole->entries.insert(whole->entries.end(), pack->begin(), pack->end());
            continue;
        }
        // Too large for any set begun: new sets, as few as it needs.
        for (size_t at = 0; at < pack->size();) {
            sets.emplace_back();
            size_t take = std::min(pack->size() - at, capacity - 2);
            sets.back().entries.assign(pack->begin() + std::ptrdiff_t(at), pack->begin() + std::ptrdiff_t(at + take));
            at += take;
        }
    }
    size_t set = 0;
    for (size_t i = 0; i < looseCount; ++i) {
        while (set < sets.size() && Lines(sets[set]) >= capacity) ++set;
        if (set == sets.size()) sets.emplace_back();
        sets[set].loose.push_back(i);
    }
    // Groups were appended by size, so the ascending order is made here.
    for (SetShare& share : sets) std::sort(share.entries.begin(), share.entries.end());
    return sets;
}
