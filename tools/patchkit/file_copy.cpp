#include "tools/patchkit/file_copy.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Files whose first chunk is larger are checked for the pack signature before it is read.
constexpr uint32_t kPeekBelow = 64u << 10;

// The folders this process has made or found: files go into few folders, many into each.
// Files are written from several threads.
std::set<std::string> g_knownFolders;
std::mutex g_knownFoldersLock;

bool OpenOutput(const std::string& path, CFileHandle& out) {
    std::string parent = ParentFolder(path);
    if (!parent.empty()) {
        std::lock_guard<std::mutex> hold(g_knownFoldersLock);
        if (!g_knownFolders.count(parent)) {
            if (!MakeFolders(parent)) return false;
            g_knownFolders.insert(parent);
        }
    }
    // A file cut to nothing and closed makes ext4 write it out at once (its guard for files
    // replaced by truncation): a new file is not cut.
    return out.OpenWrite(path.c_str()) && (out.GetLength() == 0 || out.SetLength(0));
}

// Writes newer to a new file: the part already read (at most one chunk, at 'at') from the
// buffer, the rest from the file.
bool WriteNewer(const ContentRef& newer, const std::string& path, const uint8_t* chunk, uint32_t at, uint32_t count) {
    CFileHandle out;
    ContentRef before{newer.file, newer.offset, at};
    ContentRef after{newer.file, newer.offset + at + count, newer.size - at - count};
    return OpenOutput(path, out) && CopyContent(before, out, 0) && out.Seek(at, FILE_BEGIN) &&
           out.Write(chunk, count) == count && CopyContent(after, out, int64_t{at} + count);
}

}  // namespace

bool WriteContentFile(const std::string& path, const ContentRef& content) {
    CFileHandle out;
    return OpenOutput(path, out) && CopyContent(content, out, 0);
}

Compared CompareAndCopy(const ContentRef& older, const ContentRef& newer, const std::string& outPath) {
    uint32_t chunk = newer.size < kContentChunk ? newer.size : kContentChunk;
    // Two chunks for every comparison of the thread: fresh ones would cost their pages anew
    // for each of thousands of files.
    thread_local const std::unique_ptr<uint8_t[]> a(new uint8_t[kContentChunk + kPackMagicSize]);
    thread_local const std::unique_ptr<uint8_t[]> b(new uint8_t[kContentChunk + kPackMagicSize]);
    uint32_t first = chunk;
    // A large file is first asked whether both sides are packs: their first chunks would
    // cost fresh pages only to be put aside for the entry by entry comparison.
    if (first > kPeekBelow && older.size >= kPackMagicSize) {
        if (newer.file->ReadAt(newer.offset, b.get(), kPackMagicSize) != kPackMagicSize ||
            older.file->ReadAt(older.offset, a.get(), kPackMagicSize) != kPackMagicSize)
            return Compared::Failed;
        if (HasPackSignature(a.get()) && HasPackSignature(b.get())) return Compared::BothPacks;
    }
    if (newer.file->ReadAt(newer.offset, b.get(), first) != first) return Compared::Failed;
    // The old file's first chunk is read only when the sizes leave a comparison to make; the
    // signature needs its first six bytes in any case.
    uint32_t oldFirst = older.size == newer.size ? first : older.size < kPackMagicSize ? older.size : kPackMagicSize;
    if (older.file->ReadAt(older.offset, a.get(), oldFirst) != oldFirst) return Compared::Failed;
    if (oldFirst >= kPackMagicSize && first >= kPackMagicSize && HasPackSignature(a.get()) && HasPackSignature(b.get()))
        return Compared::BothPacks;
    if (older.size != newer.size)
        return WriteNewer(newer, outPath, b.get(), 0, first) ? Compared::Changed : Compared::Failed;
    for (uint32_t done = 0;;) {
        if (std::memcmp(a.get(), b.get(), first) != 0)
            return WriteNewer(newer, outPath, b.get(), done, first) ? Compared::Changed : Compared::Failed;
        done += first;
        if (done == newer.size) return Compared::Same;
        first = newer.size - done < chunk ? newer.size - done : chunk;
        if (older.file->ReadAt(older.offset + done, a.get(), first) != first ||
            newer.file->ReadAt(newer.offset + done, b.get(), first) != first)
            return Compared::Failed;
    }
}
