#include "tools/patchkit/file_copy.h"

#include <cstring>

#include "engine/digest_file.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "platform/crypto.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Files whose first chunk is larger are checked for the pack signature before it is read.
constexpr uint32_t kPeekBelow = 64u << 10;

bool OpenOutput(const OutputFile& to, CFileHandle& out) {
    std::string error;
    return OpenOutputFile(to.folder, to.relative, to.replace, out, &error);
}

// Writes bytes at the file's position and adds them to the digest.
bool WriteHashed(CFileHandle& out, const uint8_t* bytes, uint32_t count, Sha256& sha) {
    return out.Write(bytes, count) == count && sha.Update(bytes, count);
}

// Copies from's bytes to the file's position through the thread's first chunk, hashing them;
// progressed, when given, is told before + the bytes copied so far.
bool CopyHashed(const ContentRef& from, CFileHandle& out, Sha256& sha, const CopyProgress& progressed = nullptr,
                uint64_t before = 0) {
    uint8_t* chunk = ContentChunk(0);
    if (!chunk) return false;
    for (uint32_t done = 0; done < from.size;) {
        uint32_t count = from.size - done < kContentChunk ? from.size - done : kContentChunk;
        if (from.file->ReadAt(from.offset + done, chunk, count) != count) return false;
        if (!WriteHashed(out, chunk, count, sha)) return false;
        done += count;
        if (progressed) progressed(before + done);
    }
    return true;
}

bool FinishDigest(Sha256& sha, uint32_t size, DigestLine* written) {
    written->size = size;
    return sha.Finish(written->sha256);
}

// Writes newer to a new file, in order: the part before 'at' from the file, the chunk already
// read, the rest from the file.
bool WriteNewer(const ContentRef& newer, const OutputFile& to, const uint8_t* chunk, uint32_t at, uint32_t count,
                DigestLine* written, const CopyProgress& progressed) {
    CFileHandle out;
    Sha256 sha;
    ContentRef before{newer.file, newer.offset, at};
    ContentRef after{newer.file, newer.offset + at + count, newer.size - at - count};
    return OpenOutput(to, out) && CopyHashed(before, out, sha) && WriteHashed(out, chunk, count, sha) &&
           CopyHashed(after, out, sha, progressed, uint64_t(at) + count) && FinishDigest(sha, newer.size, written);
}

}  // namespace

bool WriteContentFile(const OutputFile& to, const ContentRef& content, DigestLine* written,
                      const CopyProgress& progressed) {
    CFileHandle out;
    if (!written) return OpenOutput(to, out) && CopyContent(content, out, 0);
    Sha256 sha;
    return OpenOutput(to, out) && CopyHashed(content, out, sha, progressed) && FinishDigest(sha, content.size, written);
}

Compared CompareAndCopy(const ContentRef& older, const ContentRef& newer, const OutputFile& to, DigestLine* written,
                        const CopyProgress& progressed) {
    uint32_t chunk = newer.size < kContentChunk ? newer.size : kContentChunk;
    // a is free again once the comparison has ended: the copy goes through it.
    uint8_t* a = ContentChunk(0);
    uint8_t* b = ContentChunk(1);
    if (!a || !b) return Compared::Failed;
    uint32_t first = chunk;
    // A large file is first asked whether both sides are packs: their first chunks would
    // cost fresh pages only to be put aside for the entry by entry comparison.
    if (first > kPeekBelow && older.size >= kPackMagicSize) {
        if (newer.file->ReadAt(newer.offset, b, kPackMagicSize) != kPackMagicSize ||
            older.file->ReadAt(older.offset, a, kPackMagicSize) != kPackMagicSize)
            return Compared::Failed;
        if (HasPackSignature(a) && HasPackSignature(b)) return Compared::BothPacks;
    }
    if (newer.file->ReadAt(newer.offset, b, first) != first) return Compared::Failed;
    // The old file's first chunk is read only when the sizes leave a comparison to make; the
    // signature needs its first six bytes in any case.
    uint32_t oldFirst = older.size == newer.size ? first : older.size < kPackMagicSize ? older.size : kPackMagicSize;
    if (older.file->ReadAt(older.offset, a, oldFirst) != oldFirst) return Compared::Failed;
    if (oldFirst >= kPackMagicSize && first >= kPackMagicSize && HasPackSignature(a) && HasPackSignature(b))
        return Compared::BothPacks;
    if (older.size != newer.size)
        return WriteNewer(newer, to, b, 0, first, written, progressed) ? Compared::Changed : Compared::Failed;
    for (uint32_t done = 0;;) {
        if (std::memcmp(a, b, first) != 0)
            return WriteNewer(newer, to, b, done, first, written, progressed) ? Compared::Changed : Compared::Failed;
        done += first;
        if (progressed) progressed(done);
        if (done == newer.size) return Compared::Same;
        first = newer.size - done < chunk ? newer.size - done : chunk;
        if (older.file->ReadAt(older.offset + done, a, first) != first ||
            newer.file->ReadAt(newer.offset + done, b, first) != first)
            return Compared::Failed;
    }
}
