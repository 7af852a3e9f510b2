#pragma once
#include <atomic>
#include <cstdint>

class CFileHandle;
struct ContentRef;

// The SHA-256 and the length of an open file's whole content, from its start. A thread of its
// own reads the next block while this one hashes the last, so that the digest costs about the
// longer of reading and hashing rather than both; the blocks are the calling thread's content
// chunks (fileio/content_stream.h), so its caller must hold no data in them.
// False when a read falls short, the hash provider fails, or stop is set (seen between blocks).
// The file must not be used by anyone else meanwhile.
bool DigestOfFile(CFileHandle& file, uint64_t* size, uint8_t digest[32],
                  const std::atomic<bool>* stop = nullptr);
// The same for a run of bytes in an open file (a pack entry, a loose file opened as content).
bool DigestOfContent(const ContentRef& content, uint8_t digest[32]);

constexpr uint32_t kDigestBlock = 512u << 10;
