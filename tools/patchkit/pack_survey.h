#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_format.h"

// Everything a pack's bytes say, record by record, read with every length checked against the
// file: what `pack list` prints, what `pack verify` judges and what `pack compact` copies.
// Lookups by name go through CPackFile, as the game and the update run do them.
struct SurveyedRecord {
    PackIndexRecord record{};
    std::string name;           // the stored name up to its first zero byte, when inside
    bool nameInside = false;    // the name's bytes, with a zero among them, lie in the file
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
};

// False with *error when the file cannot be opened or read; a damaged pack still surveys, its
// damage in problems.
bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error);
