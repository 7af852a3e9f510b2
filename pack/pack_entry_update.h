#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPackFile;
class CFileHandle;
struct ContentRef;

// The current source pack of the run, chosen by the last P entry; null when none is chosen.
extern CPackFile* g_pSourcePack;
// Loose files and pack entries actually written during the run.
extern uint32_t g_nUpdatedCount;

// The destination packs of one run. Each entry update opens its pack once for writing and
// appends, flushes, then commits with one last small write (the header, or the 8 bytes of a
// repointed record), so that after a power loss the pack reads as before or as after. The
// loaded index is reused by the next entry into the same pack while the pack's length and
// header are still as this run left them, and adds of one run share one new index: the first
// add leaves room after it for the entries still ahead, and later adds fill the room.
class PackUpdates {
public:
    PackUpdates();
    ~PackUpdates();
    PackUpdates(const PackUpdates&) = delete;
    PackUpdates& operator=(const PackUpdates&) = delete;

    // Puts the content of sourceName (an entry of g_pSourcePack first, else a file) into the
    // pack at packPath as the entry entryName. Equal content leaves the pack untouched; changed
    // content repoints the entry, a missing entry is added. laterEntries: the I entries of the
    // run still ahead into this pack, for whom an add leaves room. True when nothing more is to
    // be done; false, with the last error set, when nothing was appended.
    bool Update(const char* packPath, const char* sourceName, const char* entryName, uint32_t laterEntries);

    // Loads the pack's index ahead of the updates, as the first update into it would: the
    // updates then use this load. False, with the last error, when the pack does not open for
    // reading. *index: the loaded index (CPackFile::IsIndexWhole tells whether it is sound);
    // *length and *header: the pack as it was read.
    bool Load(const char* packPath, CPackFile** index, int64_t* length, uint8_t* header);

    // Forgets every pack (at the end of the run).
    void Clear();

private:
    struct Pack;
    Pack* Current(const char* packPath, CFileHandle& probe);
    bool Repoint(Pack& pack, CFileHandle& file, int32_t position, const ContentRef& content);
    bool Add(Pack& pack, CFileHandle& file, const char* entryName, const ContentRef& content,
             uint32_t laterEntries);
    bool AppendIndex(Pack& pack, CFileHandle& file, std::vector<uint8_t>& records, uint32_t room,
                     int64_t undoTo);

    std::vector<std::unique_ptr<Pack>> m_packs;
};

// The source of an entry: the entry of that name in the source pack first (read through the
// pack's kept reader), else the loose file of that name, opened in own. *fromPack, when given,
// tells which one it was. False when neither gives content.
bool OpenSourceContent(CPackFile* sourcePack, const char* name, CFileHandle& own, ContentRef* content,
                       bool* fromPack);

// One entry update on its own, as the first of a run: no room is left after an added index.
bool UpdatePackEntry(const char* packPath, const char* sourceName, const char* entryName);
