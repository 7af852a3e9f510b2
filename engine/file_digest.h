#pragma once
#include <functional>
#include <atomic>
#include <cstdint>
#include <vector>

class CFileHandle;
struct ContentRef;

// A run of bytes inside a file whose SHA-256 is taken from the same read as the whole file's.
struct RangeDigest {
    int64_t offset = 0;
    uint32_t size = 0;
    uint8_t sha256[32] = {};
};

// The SHA-256 and the length of an open file's whole content, from its start. A thread of its
// own reads the next block while this one hashes the last, so that the digest costs about the
// longer of reading and hashing rather than both; the blocks are the calling thread's content
// chunks (fileio/content_stream.h), so its caller must hold no data in them.
// False when a read falls short, the hash provider fails, or stop is set (seen between blocks).
// The file must not be used by anyone else meanwhile. ranges, when given, receive the digests of
// their runs of bytes from the very bytes hashed for the whole (a range reaching past the end
// fails the digest).
// hashed, when given, counts the bytes hashed so far, for a bar that moves while a large file is
// read.
bool DigestOfFile(CFileHandle& file, uint64_t* size, uint8_t digest[32],
                  const std::atomic<bool>* stop = nullptr, std::vector<RangeDigest>* ranges = nullptr,
                  std::atomic<uint64_t>* hashed = nullptr);

// The SHA-256 of content read in chunks through the calling thread's first content chunk.
bool DigestOfContent(const ContentRef& content, uint8_t digest[32],
                     const std::function<void(double part)>& hashedPart = nullptr);

constexpr uint32_t kDigestBlock = 512u << 10;
