/*
 * Finds the first record of a name with open addressing and linear probing. Add and Find both hash
 * the folded name and let Slot walk to the matching record or the first free slot. Stored hashes
 * spare most name reads and let Reserve rebuild the slots without any names.
 */
#include "pack/folded_name_table.h"

#include "pack/pack_format.h"

namespace {

// FNV-1a of the name with ASCII letters folded, so that names equal by PackNamesEqual hash alike.
uint32_t FoldedHash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        hash = (hash ^ uint8_t(c)) * 16777619u;
    }
    return hash;
}

}  // namespace

void FoldedNameTable::Clear() {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint32_t>().swap(m_hashes);
    std::vector<uint32_t>().swap(m_slots);
    m_used = 0;
}

void FoldedNameTable::Reserve(uint32_t records) {
    m_hashes.reserve(records);
    if (m_slots.size() < 2 * size_t{records} + 1) {
        // The new slot count changes each hash's home slot, so all are cleared and refilled. Names
        // with slots are known to differ, so the first free slot will do without a comparison.
        m_slots.assign(2 * size_t{records} + 1, 0);
        // The first records of their names, added already, are placed again.
        for (uint32_t record = 0; record < m_hashes.size(); ++record) {
            if (m_hashes[record] == 0) continue;
            size_t slot = m_hashes[record] % m_slots.size();
            while (m_slots[slot] != 0) slot = slot + 1 == m_slots.size() ? 0 : slot + 1;
            m_slots[slot] = record + 1;
        }
    }
}

void FoldedNameTable::Grow() {
    // The first Add makes 17 slots; these take 8 names, and the ninth (2 * 9 >= 17) grows them to
    // 35.
    if (2 * (size_t{m_used} + 1) < m_slots.size()) return;
    Reserve(uint32_t(m_slots.size() > 1 ? m_slots.size() : 8));
}

int64_t FoldedNameTable::Slot(const std::string& name, uint32_t hash, const NameOf& nameOf) const {
    size_t count = m_slots.size();
    std::string held;
    // Ends because a free slot always remains; count must not be 0, so Add grows first and Find
    // returns early on an empty table.
    for (size_t slot = hash % count;; slot = slot + 1 == count ? 0 : slot + 1) {
        uint32_t at = m_slots[slot];
        if (at == 0) return int64_t(slot);
        if (m_hashes[at - 1] != hash) continue;
        if (!nameOf(at - 1, &held)) return -1;
        if (PackNamesEqual(name.data(), uint32_t(name.size()), held.data(), uint32_t(held.size())))
            return int64_t(slot);
    }
}

int64_t FoldedNameTable::Add(const std::string& name, const NameOf& nameOf) {
    Grow();
    uint32_t hash = FoldedHash(name);
    // 0 in m_hashes marks a record without a slot, so a real hash of 0 becomes 1, here and in Find
    // alike.
    if (hash == 0) hash = 1;
    int64_t slot = Slot(name, hash, nameOf);
    // Returns before anything is stored, so the record number is not used up.
    if (slot < 0) return kUnreadable;
    uint32_t& held = m_slots[size_t(slot)];
    // Only the first record of a name holds a slot and a hash; a later one is never the answer.
    m_hashes.push_back(held != 0 ? 0 : hash);
    // With "A.txt" as record 0, adding "a.TXT" as record 1 returns 0 and leaves the slot alone.
    if (held != 0) return int64_t{held} - 1;
    // The hash is already pushed, so the size is this record's number plus one.
    held = uint32_t(m_hashes.size());
    ++m_used;
    return -1;
}

int64_t FoldedNameTable::Find(const std::string& name, const NameOf& nameOf) const {
    if (m_slots.empty()) return -1;
    uint32_t hash = FoldedHash(name);
    if (hash == 0) hash = 1;
    int64_t slot = Slot(name, hash, nameOf);
    if (slot < 0) return kUnreadable;
    uint32_t at = m_slots[size_t(slot)];
    return at == 0 ? -1 : int64_t{at} - 1;
}
