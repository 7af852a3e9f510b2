#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The lookup of pack entries by name, as the game's and the update run's lookup finds them: the
// first record whose name is equal with ASCII letters folded (PackNamesEqual). The table keeps
// no names, only a hash of each record's folded name and open-addressed slots (12 bytes a
// record), and asks the caller for a record's name where two hashes agree: the update run holds
// its names in memory, the publisher's tool reads them again from the file.
class FoldedNameTable {
  public:
    // The stored name of a record; false when it can no longer be read.
    using NameOf = std::function<bool(uint32_t record, std::string* name)>;
    static constexpr int64_t kUnreadable = -2;

    // Room for records without growing; throws std::bad_alloc as a vector does.
    void Reserve(uint32_t records);
    // Adds the next record (records count from 0 in the order added) under name. The earlier
    // record whose name folds alike, which stays the one found; -1 when this record is the first
    // of its name; or kUnreadable. A record without a findable name is passed over with Skip.
    int64_t Add(const std::string& name, const NameOf& nameOf);
    void Skip() { m_hashes.push_back(0); }
    // The first record of name, -1 for none, or kUnreadable.
    int64_t Find(const std::string& name, const NameOf& nameOf) const;
    bool Empty() const { return m_hashes.empty(); }
    void Clear();

  private:
    // The slot holding the first record of name, or the free slot where it would go; -1 when a
    // record met on the way no longer reads.
    int64_t Slot(const std::string& name, uint32_t hash, const NameOf& nameOf) const;
    void Grow();

    std::vector<uint32_t> m_hashes;  // of each record's folded name; 0 for one that holds no slot
    std::vector<uint32_t> m_slots;   // record + 1, 0 for free; never more than half full
    uint32_t m_used = 0;
};
