#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/folded_name_table.h"

// One index record of a pack as held in memory: 16 bytes, whatever its name.
struct PackEntry {
    int32_t offset;      // the record's dataOffset
    uint32_t size;       // the record's dataSize
    uint32_t nameAt;     // where its name lies among the pack's kept names (CPackFile::ItemName)
    uint16_t nameLength; // the stored name up to its first zero byte: at most 256 bytes
    // False when the record's name lies outside the file: such an entry is never found by
    // name, but it keeps its place so that positions match the records in the file.
    bool nameReadable;
};

// One pack file on disk (layout in pack_format.h). Every operation opens the file anew and
// closes it before it returns. The index is loaded on the first lookup, through the one index
// reader (pack_index_reader.h); a load that fails leaves no entries and is not tried again by
// this object. An index too large for the memory at hand, or whose distinct names pass a
// bound, loads as none with ERROR_NOT_ENOUGH_MEMORY.
//
// A damaged pack never makes this class read or write outside its buffers: a header or index
// that cannot be read in full gives a pack without entries, a name outside the file gives an
// entry that is never found, and content outside the file is never read.
class CPackFile {
public:
    // Paths of 1000 characters or more are not kept: such an object opens nothing.
    explicit CPackFile(const char* path);
    ~CPackFile();
    CPackFile(const CPackFile&) = delete;
    CPackFile& operator=(const CPackFile&) = delete;

    void LoadIndex();
    void FreeIndex();

    // A source pack of the update set is read for entry after entry: its file then stays open
    // for reading (sharing reading) until FreeIndex, instead of opening it again each time.
    void KeepReaderOpen();
    // A pack of the update set is read only through the handle that the run holds for it, open
    // for reading since it was checked: it is never opened again by name, so a file swapped in
    // under that name later is never read. file stays the caller's and must outlive this object.
    void ReadThrough(class CFileHandle* file);
    // Where the content of name lies, as a run of bytes in the pack's file: the kept reader, or
    // own opened for reading. False when the entry is missing, the pack does not open or the
    // content lies outside the file.
    bool LocateEntry(const char* name, class CFileHandle& own, struct ContentRef* content);
    // The file entries are read through: the kept reader (opened once) or own, opened here
    // unless the caller did; *length is its length. Null when it does not open.
    class CFileHandle* Reader(class CFileHandle& own, int64_t* length);
    // Reads the content of the item at position through a file already open for reading.
    bool ReadItem(class CFileHandle& file, int32_t position, std::unique_ptr<uint8_t[]>* content,
                  uint32_t* size) const;

    // For a run that changes the pack itself and keeps this object's items current instead of
    // loading the index again: the position of the first entry of that name (loading the index
    // when needed), or -1; the item at a position; a repointed item; an added item.
    int32_t FindPosition(const char* name) { return Find(name); }
    const PackEntry& Item(int32_t position) const { return m_pEntries[size_t(position)]; }
    std::string ItemName(int32_t position) const;
    void SetItemData(int32_t position, uint32_t offset, uint32_t size);
    void AppendItem(const char* name, uint32_t offset, uint32_t size);

    bool IsIndexLoaded() const { return m_bIndexLoaded; }
    // Whether the last load read the header and the whole index, lying inside the file.
    bool IsIndexWhole() const { return m_bIndexWhole; }
    int32_t GetEntryCount() const { return m_nEntryCount; }
    const char* GetPath() const { return m_szPath; }

private:
    // Position of the first entry whose name matches, or -1; loads the index when needed.
    int32_t Find(const char* name);
    void LoadIndexFromFile();
    struct NameRange {
        uint32_t offset;
        uint32_t length;
        uint32_t entry;
    };
    void ReadNames(class CFileHandle& file, std::vector<NameRange>& ranges);
    FoldedNameTable::NameOf NameOfItem() const;

    std::vector<PackEntry> m_pEntries;
    std::string m_names;  // the kept names, one after the other
    // The first entry of each folded name, so that a lookup in 20,000 names is one hash.
    FoldedNameTable m_firstByName;
    uint32_t m_nLookups = 0;
    char m_szPath[1000];
    bool m_bIndexLoaded;
    bool m_bIndexWhole = false;
    int32_t m_nEntryCount;
    bool m_bKeepReaderOpen;

    std::unique_ptr<class CFileHandle> m_reader;
    class CFileHandle* m_pBorrowedReader = nullptr;  // ReadThrough's
    int64_t m_nReaderLength = 0;  // the kept reader shares no writing: its length stays
};
