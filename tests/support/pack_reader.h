#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A pack read by the tests' own reader, independent of the code under test: the first entry
// of each name (ASCII letters folded), as the game finds it, with its content; the names in
// record order; each record's reserved field; the header's bytes 6 to 15.
struct ReadPack {
    std::map<std::string, std::string> contents;  // by folded name
    std::vector<std::string> names;               // as stored
    std::vector<uint32_t> reserved;
    std::string unnamed;
};
ReadPack ReadPackFile(const std::string& path);
