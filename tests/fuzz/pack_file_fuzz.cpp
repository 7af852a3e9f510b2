// Arbitrary bytes as a pack file, through the update run's own paths: the loader, lookups and
// reads of located content, a batch that repoints one entry and adds another, and compaction.
// None may read or write outside its buffers or deliver bytes that are not in the file; what a
// committed batch wrote reads back, and a compacted pack finds every name with the same content.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_compact.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"

namespace {

std::string WorkPath(const char* what) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/pack_file_fuzz." + what + "." + std::to_string(getpid());
}

void Store(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

size_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) std::abort();
    return size_t(st.st_size);
}

// The content that a lookup of name locates, read whole; false when none is located.
bool Located(CPackFile& pack, const char* name, std::string* bytes) {
    CFileHandle own;
    ContentRef where;
    if (!pack.LocateEntry(name, own, &where)) return false;
    if (where.offset < 0 || uint64_t(where.offset) + where.size > FileSize(pack.GetPath())) std::abort();
    bytes->assign(where.size, '\0');
    if (where.size && where.file->ReadAt(where.offset, &(*bytes)[0], where.size) != where.size) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = WorkPath("pak"), source = WorkPath("src"), compacted = WorkPath("out");
    static const std::string sourceBytes = "new content";
    Store(path, data, size);
    Store(source, sourceBytes.data(), sourceBytes.size());

    // Names to look for: a few fixed ones and one taken from the input's tail.
    std::string tail(reinterpret_cast<const char*>(data) + (size > 8 ? size - 8 : 0), size > 8 ? 8 : size);
    tail = tail.c_str();
    const char* names[] = {"", "a", "A", "data\\map.bin", tail.c_str()};

    std::vector<std::string> before(sizeof names / sizeof *names);
    std::vector<bool> found(before.size());
    bool whole = false;
    {
        CPackFile pack(path.c_str());
        for (size_t i = 0; i < before.size(); ++i) found[i] = Located(pack, names[i], &before[i]);
        PackSpace space;  // false when a record lies outside the file
        whole = pack.IsIndexWhole() && MeasurePackSpace(path.c_str(), &space);
    }

    // Compaction keeps every name's content where the pack is sound enough to be rewritten.
    std::remove(compacted.c_str());
    if (CompactPack(path, compacted, nullptr)) {
        CPackFile pack(compacted.c_str());
        std::string after;
        for (size_t i = 0; i < before.size(); ++i) {
            if (Located(pack, names[i], &after) != found[i] || (found[i] && after != before[i])) std::abort();
        }
    }

    // A batch of the run: the tail's entry repointed (or added), and an entry added.
    CFileHandle sourceFile;
    ContentRef incoming;
    if (!OpenContent(source.c_str(), sourceFile, &incoming)) std::abort();
    PackUpdates updates;
    bool written = updates.Append(path.c_str(), incoming, tail.c_str(), 1) &&
                   updates.Append(path.c_str(), incoming, "added.bin", 0);
    bool committed = updates.CommitLast();
    // Only a pack whose index and records lie inside it is sure to read back. The batch also
    // writes into a damaged pack that carries the signature (the run's checks switched off):
    // into one shorter than a header, whose index fields then land on the appended bytes; into
    // one whose index lay past its end; and into one with a record whose name lay past its end,
    // where the appended bytes then bring that record's name into the file.
    if (written && committed && whole) {
        CPackFile pack(path.c_str());
        std::string after;
        if (!Located(pack, "added.bin", &after) || after != sourceBytes) std::abort();
        if (!Located(pack, tail.c_str(), &after) || after != sourceBytes) std::abort();
    }
    return 0;
}
