#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/pack_format.h"

// Everything a pack's bytes say, record by record, read with every length checked against the
// file: what `pack list` prints, what `pack verify` judges and what `pack compact` copies.
// Names are kept side by side in one buffer and found through a table of positions: a pack of
// tens of thousands of records costs a few allocations, not several per record.
struct SurveyedRecord {
    PackIndexRecord record{};
    uint32_t nameAt = 0;        // the stored name up to its first zero byte, in PackSurvey::names
    uint32_t nameSize = 0;
    bool nameInside = false;    // the name's bytes, with a zero among them, lie in the file
    bool nameCut = false;       // a name too long to be found: only its first 256 bytes are kept
    bool contentInside = false;
    int32_t sameNameAs = -1;    // an earlier record whose name folds to the same, or -1
};

struct PackSurvey {
    int64_t fileLength = 0;
    bool signature = false;
    PackHeader header{};
    bool indexInside = false;
    std::vector<SurveyedRecord> records;
    uint64_t deadBytes = 0;               // referenced by no record, index or header
    std::vector<std::string> problems;    // why the pack is not sound; empty when it is
    std::vector<std::string> warnings;    // sound, but worth knowing

    // The record that a lookup by name finds, as the game's and the update run's lookup does
    // (CPackFile): the first whose name is equal with ASCII letters folded; -1 for none. A pack
    // where the two could differ (a name over 255 bytes, a name outside the file) is not sound.
    int32_t Find(const std::string& name) const;
    std::string Name(size_t record) const { return names.substr(records[record].nameAt, records[record].nameSize); }

    std::string names;
    // Open addressing by the hash of the folded name: record + 1 of the first of each name, 0
    // for a free slot.
    std::vector<int32_t> firstByName;
};

// False with *error when the file cannot be opened or read; a damaged pack still surveys, its
// damage in problems.
bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error);
// The same through a reader of a file already open, so that a walk of the contents afterwards
// can reuse what the reader holds; path only names the file in messages.
// visit, when given, is called for each record as soon as it is surveyed (its name read and
// compared with the earlier ones), while the reader still holds the bytes around it.
using RecordVisitor = std::function<void(const PackSurvey& survey, size_t record)>;
bool SurveyPackFile(class CFileHandle& file, class BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit = nullptr);
