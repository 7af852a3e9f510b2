/*
 * Gives tests single steps on a pack entry: reading it, repointing its record, adding a record, or
 * running a whole update through PackUpdates. The record steps write straight to the pack file and
 * then bring the CPackFile's loaded index in line, by changing the item or by dropping the index.
 * Content is not written by them, so the caller passes offsets of data it has placed itself.
 */
#include "tests/support/pack_entry_access.h"

#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "pack/pack_index_reader.h"
#include "platform/last_error.h"

namespace {
bool OffsetRecordable(int64_t offset) { return offset >= 0 && offset < kPackOffsetLimit; }
}  // namespace

// With a null content this only tells whether the entry is found and the pack can be read; size is
// then left untouched.
bool ReadEntry(CPackFile& pack, const char* name, std::unique_ptr<uint8_t[]>* content, uint32_t* size) {
    int32_t position = pack.FindPosition(name);
    if (position < 0) return false;
    CFileHandle own;
    int64_t length = 0;
    CFileHandle* file = pack.Reader(own, &length);
    if (!file) return false;
    if (!content) return true;
    return pack.ReadItem(*file, position, content, size);
}

// Repoints an existing entry by overwriting only the data offset and size in its record on disk.
// The name fields and the rest of the record stay as they are.
bool SetEntryData(CPackFile& pack, const char* name, int64_t offset, uint64_t size) {
    if (!OffsetRecordable(offset)) return false;
    int32_t position = pack.FindPosition(name);
    if (position < 0) return false;

    CFileHandle file;
    PackLayout layout;
    if (!file.OpenWrite(pack.GetPath()) || !ReadPackLayout(file, file.GetLength(), &layout)) return false;
    // The record is chosen by its place in the loaded index; an index that has since become
    // shorter, or that no longer lies inside the file, has no such record.
    uint64_t recordAt = PackRecordAt(layout.header.indexOffset, uint32_t(position));
    if (uint32_t(position) >= layout.header.RecordCount() || recordAt + kPackIndexRecordSize > uint64_t(layout.fileLength))
        return false;

    uint8_t record[kPackIndexRecordSize] = {};
    WriteLE32(record + kRecordDataOffsetAt, static_cast<uint32_t>(offset));
    WriteLE32(record + kRecordDataSizeAt, static_cast<uint32_t>(size));
    if (file.WriteAt(int64_t(recordAt + kRecordDataFieldsAt), record + kRecordDataFieldsAt, kRecordDataFieldsSize) !=
        kRecordDataFieldsSize)
        return false;
    // The loaded index follows only after the full write, so a failed write leaves it with the old
    // values.
    pack.SetItemData(position, static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    return true;
}

// Adds a record by writing a complete new index at the end of the file and then switching the
// header to it. The old index stays in place, so a pack with one entry gets a new index of two
// records behind the old one.
bool AddEntry(CPackFile& pack, int64_t nameOffset, uint64_t nameLength, int64_t dataOffset, uint64_t dataSize) {
    if (!OffsetRecordable(nameOffset) || !OffsetRecordable(dataOffset)) return false;
    bool written = false;
    CFileHandle file;
    PackLayout layout;
    if (file.OpenWrite(pack.GetPath()) && ReadPackLayout(file, file.LengthAtOpen(), &layout) && layout.indexInside) {
        uint32_t count = layout.RecordCount();
        std::vector<uint8_t> index((uint64_t{count} + 1) * kPackIndexRecordSize);
        bool read = ForEachIndexRecord(file, layout, [&](uint32_t i, const PackIndexRecord& record) {
            record.Encode(&index[size_t{i} * kPackIndexRecordSize]);
            return true;
        });
        // The new record takes the slot after the copied ones, so existing entries keep their
        // positions.
        PackIndexRecord added{static_cast<uint32_t>(nameOffset), static_cast<uint32_t>(nameLength),
                              static_cast<uint32_t>(dataOffset), static_cast<uint32_t>(dataSize), 0};
        added.Encode(&index[size_t{count} * kPackIndexRecordSize]);
        int64_t indexAt = file.GetLength();
        // The header can only point at an index that lies within 4 GiB.
        if (read && indexAt >= 0 && uint64_t(indexAt) + index.size() <= UINT32_MAX &&
            file.WriteAt(indexAt, index.data(), uint32_t(index.size())) == index.size()) {
            // Only this last write makes the new index count: until then the pack reads as
            // before, only longer.
            PackHeader header = layout.header;
            header.indexOffset = static_cast<uint32_t>(indexAt);
            header.indexSize = static_cast<uint32_t>(index.size());
            uint8_t bytes[kPackHeaderSize];
            header.Encode(bytes);
            written = file.WriteAt(0, bytes, kPackHeaderSize) == kPackHeaderSize;
        }
    }
    file.Close();
    // The loaded index lacks the new record, so it is dropped, after a failed write too. Only
    // offsets refused at the top leave it loaded.
    pack.FreeIndex();
    return written;
}

// Commit runs even when Append failed, and the result is true only if both succeeded.
bool UpdateAndCommit(PackUpdates& updates, const char* packPath, const ContentRef& incoming, const char* entryName,
                     uint32_t laterEntries) {
    bool appended = updates.Append(packPath, incoming, entryName, laterEntries);
    // Commit can overwrite the last error. A failed Append has its own error put back; otherwise
    // the one Commit left stands.
    uint32_t error = GetLastSystemError();
    bool committed = updates.Commit();
    if (!appended) SetLastSystemError(error);
    return appended && committed;
}

// Updates one entry as a batch of its own, with no later entries announced. A source that does not
// open ends it before the pack is touched.
bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName, uint32_t* updated) {
    CFileHandle sourceFile;
    ContentRef incoming;
    if (!OpenContent(sourceName, sourceFile, &incoming)) return false;
    PackUpdates one;
    one.CountCommitsIn(updated);
    return UpdateAndCommit(one, packPath, incoming, entryName, 0);
}
