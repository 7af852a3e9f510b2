#pragma once
#include <cstdint>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_file.h"

// A run of bytes read as a pack: a file of the update set that an entry writes whole, where
// the entries after it put into it. The bytes may lie inside a source pack; they are read
// through a view of the file that holds them (CFileHandle::OpenView), which must stay open
// while this object is used.
class ContentPack {
public:
    explicit ContentPack(const ContentRef& content);
    ContentPack(const ContentPack&) = delete;
    ContentPack& operator=(const ContentPack&) = delete;

    // The pack signature at the start of the bytes.
    bool HasSignature() const { return m_signature; }
    // Whether the header and the whole index lie inside the bytes (the index is loaded once).
    bool IsWhole();
    // The position of the entry of that name, or -1.
    int32_t Find(const char* name) { return m_pack.FindPosition(name); }
    // The content of the item at position, through the view; false where it does not lie
    // inside the bytes.
    bool Item(int32_t position, ContentRef* content);
    // What the growth of a pack is summed from (pack/pack_growth.h), for a whole pack.
    int64_t Length() const { return m_length; }
    uint32_t IndexOffset() const { return m_indexOffset; }
    uint32_t RecordCount() const { return uint32_t(m_pack.GetEntryCount()); }
    uint32_t ItemSize(int32_t position) const { return m_pack.Item(position).size; }

private:
    CFileHandle m_view;
    CPackFile m_pack{""};
    int64_t m_length = 0;
    uint32_t m_indexOffset = 0;
    bool m_signature = false;
};
