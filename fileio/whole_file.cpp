/*
 * Loads a file into one heap buffer and compares two such buffers by size, then by bytes. The
 * caller's content is replaced only after the full read, so a failure leaves it as it was.
 */
#include "fileio/whole_file.h"

#include <cstring>
#include <new>

#include "fileio/file_handle.h"
#include "platform/last_error.h"

bool FileContent::EqualTo(const FileContent& other) const {
    // Two empty contents are equal without memcmp, which must not be given the null pointers of
    // unfilled ones.
    return size == other.size && (size == 0 || std::memcmp(bytes.get(), other.bytes.get(), size) == 0);
}

bool ReadWholeFile(const char* path, FileContent* content) {
    CFileHandle file;
    if (!file.OpenRead(path)) return false;
    int64_t length = file.GetLength();
    if (length < 0) return false;
    if (length > int64_t{UINT32_MAX}) {
        // Lengths are 32-bit: a file of 4 GiB or more is refused, never cut short.
        SetLastSystemError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    uint32_t size = static_cast<uint32_t>(length);
    // The extra byte holds a terminating zero that size does not count.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t{size} + 1]);
    if (!bytes) {
        SetLastSystemError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (file.Read(bytes.get(), size) != size) return false;
    bytes[size] = 0;
    content->bytes = std::move(bytes);
    content->size = size;
    return true;
}
