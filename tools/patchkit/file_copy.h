#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct ContentRef;
struct DigestLine;

// A file to write below an output folder (OpenOutputFile): its folders are made as needed, and
// neither they nor the file are reached through a link. An existing file is replaced only with
// replace.
struct OutputFile {
    std::string folder;
    std::string relative;
    bool replace = false;
};

// Told, chunk by chunk, how many bytes of the content (the newer file) are dealt with so far:
// a large file moves the progress while it is read.
using CopyProgress = std::function<void(uint64_t bytes)>;

// Writes content as a new file. With written, its size and SHA-256 are those of the bytes as
// they were written.
bool WriteContentFile(const OutputFile& to, const ContentRef& content, DigestLine* written = nullptr,
                      const CopyProgress& progressed = nullptr);

// How an old file and its new version compare for an update set.
enum class Compared { Same, Changed, BothPacks, Failed };

// Sizes first, then contents chunk by chunk. A changed file is written to outPath while it is
// read, so it is read once (only the equal part before a difference in a later chunk is read
// again), to a new file, and hashed into *written as it is written. Two files that both carry the pack
// signature are left to be compared entry by entry: BothPacks, nothing written.
Compared CompareAndCopy(const ContentRef& older, const ContentRef& newer, const OutputFile& to, DigestLine* written,
                        const CopyProgress& progressed = nullptr);
