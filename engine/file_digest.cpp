#include "engine/file_digest.h"

#include <memory>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"

bool DigestOfFile(CFileHandle& file, uint64_t* size, uint8_t digest[32]) {
    int64_t length = file.GetLength();
    if (length < 0) return false;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kContentChunk]);
    Sha256 sha;
    for (int64_t at = 0; at < length;) {
        uint32_t piece = uint32_t(std::min<int64_t>(kContentChunk, length - at));
        if (file.ReadAt(at, buffer.get(), piece) != piece || !sha.Update(buffer.get(), piece)) return false;
        at += piece;
    }
    *size = uint64_t(length);
    return sha.Finish(digest);
}
