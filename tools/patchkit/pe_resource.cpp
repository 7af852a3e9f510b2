// The parts of a PE file that lead to one resource. All fields are little-endian.
//
//   0x00  "MZ"
//   0x3C  u32  file offset of the PE header
//   PE header:   "PE\0\0", then the file header:
//                +4 u16 machine (0x14C x86, 0x8664 x64), +6 u16 number of sections,
//                +20 u16 size of the optional header
//   optional header (PE header + 24):
//                +0 u16 magic: 0x10B PE32, 0x20B PE32+
//                the number of data directories (u32) at +92 (PE32) or +108 (PE32+), the
//                directories right after it, 8 bytes each: u32 RVA, u32 size. Directory 2 is
//                the resource table.
//   section table, after the optional header, 40 bytes a section:
//                +12 u32 RVA, +16 u32 size of its bytes in the file, +20 u32 their file offset
//   resource table: a tree of three levels (type, id, language); offsets in it count from
//                the table's start. A directory: 16 bytes, +12 u16 named entries, +14 u16
//                numbered entries, then the entries, 8 bytes each: u32 id (high bit: a name
//                instead), u32 offset (high bit: of a directory of the next level, else of a
//                data entry). A data entry: u32 RVA of the bytes, u32 their size.
//
// An RVA is read from the section whose bytes in the file hold it whole; bytes that exist only
// in memory (beyond the section's bytes in the file) are never a resource of ours.
#include "tools/patchkit/pe_resource.h"

#include <vector>

#include "fileio/file_handle.h"

namespace {

constexpr uint32_t kDosPeOffsetField = 0x3C;
constexpr uint32_t kFileHeaderBytes = 24;  // "PE\0\0" and the file header
constexpr uint32_t kMachineField = 4;
constexpr uint32_t kSectionCountField = 6;
constexpr uint32_t kOptionalHeaderSizeField = 20;
constexpr uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
constexpr uint32_t kPe32DirectoryCountField = 92, kPe32PlusDirectoryCountField = 108;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kResourceDirectoryBytes = 16;
constexpr uint32_t kResourceEntryBytes = 8;
constexpr uint32_t kDataEntryBytes = 16;
constexpr uint32_t kHighBit = 0x80000000u;

uint16_t Le16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

uint32_t Le32(const std::string& bytes, size_t at) { return Le16(bytes, at) | uint32_t(Le16(bytes, at + 2)) << 16; }

struct Section {
    uint32_t rva, fileBytes, fileOffset;
};

class PeFile {
public:
    explicit PeFile(CFileHandle& file) : m_file(file), m_length(file.GetLength()) {}

    // Reads the headers and the section table; false for anything but a PE file whose headers
    // lie inside it. *table and *tableBytes: the resource table (0, 0 for none).
    bool ReadHeaders(uint32_t* table, uint32_t* tableBytes);
    uint16_t Machine() const { return m_machine; }
    // count bytes at offset of the file, all of them or false.
    bool ReadBytes(uint64_t offset, uint64_t count, std::string* bytes);
    // count bytes at an RVA, from the one section that holds them all.
    bool ReadRva(uint64_t rva, uint64_t count, std::string* bytes);

private:
    CFileHandle& m_file;
    int64_t m_length;
    uint16_t m_machine = 0;
    std::vector<Section> m_sections;
};

bool PeFile::ReadBytes(uint64_t offset, uint64_t count, std::string* bytes) {
    if (m_length < 0 || offset > uint64_t(m_length) || count > uint64_t(m_length) - offset || count > UINT32_MAX)
        return false;
    bytes->assign(size_t(count), '\0');
    return count == 0 || m_file.ReadAt(int64_t(offset), &(*bytes)[0], uint32_t(count)) == count;
}

bool PeFile::ReadRva(uint64_t rva, uint64_t count, std::string* bytes) {
    for (const Section& section : m_sections) {
        if (rva >= section.rva && rva - section.rva <= section.fileBytes &&
            count <= section.fileBytes - (rva - section.rva))
            return ReadBytes(uint64_t(section.fileOffset) + (rva - section.rva), count, bytes);
    }
    return false;
}

bool PeFile::ReadHeaders(uint32_t* table, uint32_t* tableBytes) {
    std::string dos, header, optional, sections;
    if (!ReadBytes(0, kDosPeOffsetField + 4, &dos) || dos.compare(0, 2, "MZ") != 0) return false;
    uint64_t pe = Le32(dos, kDosPeOffsetField);
    if (!ReadBytes(pe, kFileHeaderBytes, &header) || header.compare(0, 4, std::string("PE\0\0", 4)) != 0) return false;
    m_machine = Le16(header, kMachineField);
    uint16_t sectionCount = Le16(header, kSectionCountField), optionalBytes = Le16(header, kOptionalHeaderSizeField);
    uint64_t optionalAt = pe + kFileHeaderBytes;
    if (optionalBytes < 2 || !ReadBytes(optionalAt, optionalBytes, &optional)) return false;
    uint16_t magic = Le16(optional, 0);
    uint32_t countField = magic == kPe32Magic       ? kPe32DirectoryCountField
                          : magic == kPe32PlusMagic ? kPe32PlusDirectoryCountField
                                                    : 0;
    if (countField == 0 || countField + 4 > optionalBytes) return false;
    uint64_t directories = Le32(optional, countField);
    uint64_t resourceAt = countField + 4 + uint64_t{kResourceDirectory} * 8;
    *table = *tableBytes = 0;
    if (directories > kResourceDirectory && resourceAt + 8 <= optionalBytes) {
        *table = Le32(optional, size_t(resourceAt));
        *tableBytes = Le32(optional, size_t(resourceAt) + 4);
    }
    if (!ReadBytes(optionalAt + optionalBytes, uint64_t{sectionCount} * kSectionHeaderBytes, &sections)) return false;
    for (size_t at = 0; at < sections.size(); at += kSectionHeaderBytes)
        m_sections.push_back({Le32(sections, at + 12), Le32(sections, at + 16), Le32(sections, at + 20)});
    return true;
}

// The resource tree, read through the file.
class ResourceTable {
public:
    ResourceTable(PeFile& pe, uint32_t rva, uint32_t bytes) : m_pe(pe), m_rva(rva), m_bytes(bytes) {}

    // The offset that the directory at offset gives for id (or, with anyId, for its first
    // entry), and whether that is a directory's; Damaged when the directory or its entries do
    // not lie inside the table.
    enum class Step { Found, None, Damaged };
    Step Lookup(uint32_t offset, bool anyId, uint32_t id, uint32_t* next, bool* directory);
    bool Read(uint64_t offset, uint64_t count, std::string* bytes) {
        return offset <= m_bytes && count <= m_bytes - offset && m_pe.ReadRva(m_rva + offset, count, bytes);
    }

private:
    PeFile& m_pe;
    uint32_t m_rva, m_bytes;
};

ResourceTable::Step ResourceTable::Lookup(uint32_t offset, bool anyId, uint32_t id, uint32_t* next, bool* directory) {
    std::string header, entries;
    if (!Read(offset, kResourceDirectoryBytes, &header)) return Step::Damaged;
    uint32_t count = uint32_t{Le16(header, 12)} + Le16(header, 14);
    if (!Read(uint64_t{offset} + kResourceDirectoryBytes, uint64_t{count} * kResourceEntryBytes, &entries))
        return Step::Damaged;
    for (size_t at = 0; at < entries.size(); at += kResourceEntryBytes) {
        uint32_t name = Le32(entries, at);
        if (!anyId && name != id) continue;
        uint32_t target = Le32(entries, at + 4);
        *directory = (target & kHighBit) != 0;
        *next = target & ~kHighBit;
        return Step::Found;
    }
    return Step::None;
}

}  // namespace

bool ReadPeMachine(CFileHandle& file, uint16_t* machine) {
    PeFile pe(file);
    uint32_t tableRva = 0, tableBytes = 0;
    if (!pe.ReadHeaders(&tableRva, &tableBytes)) return false;
    *machine = pe.Machine();
    return true;
}

PeResourceLookup ReadPeResource(CFileHandle& file, uint16_t type, uint16_t id, uint32_t maxBytes, std::string* bytes) {
    PeFile pe(file);
    uint32_t tableRva = 0, tableBytes = 0;
    if (!pe.ReadHeaders(&tableRva, &tableBytes)) return PeResourceLookup::NotAProgram;
    if (tableRva == 0 || tableBytes == 0) return PeResourceLookup::NotFound;
    ResourceTable table(pe, tableRva, tableBytes);
    // Type, then id, then the first language: the first two lead to directories, the last to
    // the data entry.
    uint32_t offset = 0;
    const struct {
        bool anyId;
        uint32_t id;
    } levels[] = {{false, type}, {false, id}, {true, 0}};
    for (size_t level = 0; level < 3; ++level) {
        bool directory = false;
        switch (table.Lookup(offset, levels[level].anyId, levels[level].id, &offset, &directory)) {
            case ResourceTable::Step::Found: break;
            case ResourceTable::Step::None: return PeResourceLookup::NotFound;
            case ResourceTable::Step::Damaged: return PeResourceLookup::NotAProgram;
        }
        if (directory != (level < 2)) return PeResourceLookup::NotAProgram;
    }
    std::string entry;
    if (!table.Read(offset, kDataEntryBytes, &entry)) return PeResourceLookup::NotAProgram;
    uint32_t size = Le32(entry, 4);
    if (size > maxBytes) return PeResourceLookup::TooLarge;
    return pe.ReadRva(Le32(entry, 0), size, bytes) ? PeResourceLookup::Found : PeResourceLookup::NotAProgram;
}
