#pragma once
#include <cstdint>
#include <memory>

// A file's or a pack entry's content, held whole in memory for comparison.
struct FileContent {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;

    bool EqualTo(const FileContent& other) const;
};

// Opens the file shared for reading and reads it whole. False when it does not open, or when
// fewer bytes than its length could be read (it changed under us); a cut content is never
// delivered. A file of 4 GiB or more fails with ERROR_FILE_TOO_LARGE.
bool ReadWholeFile(const char* path, FileContent* content);
