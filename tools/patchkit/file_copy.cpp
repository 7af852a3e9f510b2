#include "tools/patchkit/file_copy.h"

#include <cstring>
#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

bool WriteContentFile(const std::string& path, const ContentRef& content) {
    std::string parent = ParentFolder(path);
    if (!parent.empty() && !MakeFolders(parent)) return false;
    CFileHandle out;
    return out.OpenWrite(path.c_str()) && out.SetLength(0) && CopyContent(content, out, 0) &&
           out.SetLength(content.size);
}

bool CopyIfDifferent(const ContentRef& older, const ContentRef& newer, const std::string& outPath, bool* differ) {
    *differ = older.size != newer.size;
    if (*differ) return WriteContentFile(outPath, newer);
    std::vector<uint8_t> a(kContentChunk), b(kContentChunk);
    for (uint32_t done = 0; done < newer.size;) {
        uint32_t count = newer.size - done < kContentChunk ? newer.size - done : kContentChunk;
        if (older.file->ReadAt(older.offset + done, a.data(), count) != count ||
            newer.file->ReadAt(newer.offset + done, b.data(), count) != count)
            return false;
        if (std::memcmp(a.data(), b.data(), count) != 0) {
            *differ = true;
            std::string parent = ParentFolder(outPath);
            if (!parent.empty() && !MakeFolders(parent)) return false;
            CFileHandle out;
            if (!out.OpenWrite(outPath.c_str()) || !out.SetLength(0)) return false;
            ContentRef before{newer.file, newer.offset, done};
            ContentRef after{newer.file, newer.offset + done + count, newer.size - done - count};
            return CopyContent(before, out, 0) && out.Seek(done, FILE_BEGIN) && out.Write(b.data(), count) == count &&
                   CopyContent(after, out, done + count) && out.SetLength(newer.size);
        }
        done += count;
    }
    return true;
}
