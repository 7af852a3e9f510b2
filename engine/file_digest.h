#pragma once
#include <cstdint>

class CFileHandle;

// The SHA-256 and the length of an open file's whole content, read in 1 MiB chunks from its
// start. False when a read falls short or the hash provider fails.
bool DigestOfFile(CFileHandle& file, uint64_t* size, uint8_t digest[32]);
