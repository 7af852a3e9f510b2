// A resource read out of a Windows program file as FindResource finds it: the right one among
// others, in PE32 and PE32+, and for a cut or hostile file a clean "not a program", never a
// read outside the file or a wrong resource.
#include "tools/patchkit/pe_resource.h"

#include <gtest/gtest.h>

#include "fileio/file_handle.h"
#include "tests/support/pe_builder.h"
#include "tests/support/test_files.h"

namespace {

const std::vector<PeResource> kResources = {
    {3, 1, "an icon's image"}, {10, 7, "other raw data"}, {10, 201, "the publisher's key"}, {16, 1, "a version"}};
constexpr size_t kKey = 2;  // the one looked up: type 10, id 201

struct Lookup {
    PeResourceLookup result;
    std::string bytes;
};

Lookup Read(const TempDir& dir, const std::string& file, uint16_t type = 10, uint16_t id = 201, uint32_t max = 4096) {
    WriteFileBytes(dir.Path("Update.exe"), ToBytes(file));
    CFileHandle handle;
    EXPECT_TRUE(handle.OpenRead(dir.Path("Update.exe").c_str()));
    Lookup lookup;
    lookup.result = ReadPeResource(handle, type, id, max, &lookup.bytes);
    return lookup;
}

// The first place at or after from where value lies, little-endian.
size_t FindLE32(const std::string& file, uint32_t value, size_t from) {
    std::string bytes{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    size_t at = file.find(bytes, from);
    EXPECT_NE(at, std::string::npos) << value;
    return at;
}

// The place of a directory entry: id, then the offset it leads to.
size_t FindEntry(const std::string& file, uint32_t id, uint32_t target) {
    std::string bytes;
    for (uint32_t value : {id, target}) bytes += {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    size_t at = file.find(bytes, kPeSectionAt);
    EXPECT_NE(at, std::string::npos);
    return at;
}

void PutLE(std::string& file, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + size_t(i)] = char(value >> (8 * i));
}

TEST(PeResource, FindsTheResourceByTypeAndIdAmongOthers) {
    TempDir dir;
    for (bool pe32Plus : {false, true}) {
        for (bool namedType : {false, true}) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+" : "PE32") + (namedType ? ", a named type first" : ""));
            PeLayout layout;
            layout.pe32Plus = pe32Plus;
            layout.namedType = namedType;
            std::string file = PeProgramWithResources(kResources, layout);
            Lookup key = Read(dir, file);
            EXPECT_EQ(key.result, PeResourceLookup::Found);
            EXPECT_EQ(key.bytes, "the publisher's key");
            EXPECT_EQ(Read(dir, file, 10, 7).bytes, "other raw data");
            EXPECT_EQ(Read(dir, file, 10, 202).result, PeResourceLookup::NotFound);
            EXPECT_EQ(Read(dir, file, 3, 201).result, PeResourceLookup::NotFound);
            EXPECT_EQ(Read(dir, file, 10, 201, 18).result, PeResourceLookup::TooLarge);
            EXPECT_EQ(Read(dir, file, 10, 201, 19).result, PeResourceLookup::Found);
        }
    }
    EXPECT_EQ(Read(dir, PeProgramWithResources({{3, 1, "an icon's image"}})).result, PeResourceLookup::NotFound);
    EXPECT_EQ(Read(dir, PeProgramWithResources({})).result, PeResourceLookup::NotFound);
    EXPECT_EQ(Read(dir, "").result, PeResourceLookup::NotAProgram);
    EXPECT_EQ(Read(dir, "MZ is how a program begins, but this is text").result, PeResourceLookup::NotAProgram);
}

// Everything the lookup reads lies before the resource's last byte: a file cut anywhere
// before it is no program, one cut after it still gives the resource whole.
TEST(PeResource, ACutFileIsNotAProgramUntilTheResourceIsWhole) {
    TempDir dir;
    std::string file = PeProgramWithResources(kResources);
    size_t end = PeResourceBytesAt(kResources, kKey) + kResources[kKey].bytes.size();
    ASSERT_EQ(file.substr(end - kResources[kKey].bytes.size(), kResources[kKey].bytes.size()), kResources[kKey].bytes);
    for (size_t length = 0; length <= file.size(); ++length) {
        Lookup lookup = Read(dir, file.substr(0, length));
        if (length >= end) {
            EXPECT_EQ(lookup.result, PeResourceLookup::Found) << length;
            EXPECT_EQ(lookup.bytes, kResources[kKey].bytes) << length;
        } else {
            EXPECT_EQ(lookup.result, PeResourceLookup::NotAProgram) << length;
        }
    }
}

TEST(PeResource, HostileFieldsAreReadInsideTheFileOnly) {
    const std::string good = PeProgramWithResources(kResources);
    const size_t optional = kPeHeaderAt + 24, directories = optional + 96, section = directories + 16 * 8;
    // The entry of id 201 in type 10's directory, and the data entry of the key: its RVA.
    const size_t idEntry = FindLE32(good, 201, kPeSectionAt);
    const uint32_t keyRva = kPeSectionRva + PeResourceBytesAt(kResources, kKey) - kPeSectionAt;
    const size_t dataEntry = FindLE32(good, keyRva, kPeSectionAt);
    const size_t languageEntry = FindEntry(good, 0x411, uint32_t(dataEntry - kPeSectionAt));
    const struct {
        const char* why;
        size_t at;
        int bytes;
        uint32_t value;
        PeResourceLookup expected;
    } cases[] = {
        {"the PE header past the end", 0x3C, 4, 0xFFFFFFF0u, PeResourceLookup::NotAProgram},
        {"no PE signature", kPeHeaderAt, 1, 'Q', PeResourceLookup::NotAProgram},
        {"an unknown optional header", optional, 2, 0x10C, PeResourceLookup::NotAProgram},
        {"65535 sections", kPeHeaderAt + 6, 2, 0xFFFF, PeResourceLookup::NotAProgram},
        {"an optional header of 65535 bytes", kPeHeaderAt + 20, 2, 0xFFFF, PeResourceLookup::NotAProgram},
        {"the directories cut before the resource table", kPeHeaderAt + 20, 2, 96 + 2 * 8, PeResourceLookup::NotFound},
        {"two data directories: no resource table", optional + 92, 4, 2, PeResourceLookup::NotFound},
        {"a resource table at RVA 0", directories + 16, 4, 0, PeResourceLookup::NotFound},
        {"a resource table outside every section", directories + 16, 4, 0x7FFFF000u, PeResourceLookup::NotAProgram},
        // Its size only bounds the offsets in it; the section still bounds the reads.
        {"a resource table larger than its section", directories + 20, 4, 0xFFFFFFFFu, PeResourceLookup::Found},
        {"a section's bytes past the end of the file", section + 20, 4, 0xFFFFFE00u, PeResourceLookup::NotAProgram},
        // Each read is bounded by the file as well.
        {"a section larger than the file", section + 16, 4, 0x7FFFFFFFu, PeResourceLookup::Found},
        {"65535 numbered types", kPeSectionAt + 14, 2, 0xFFFF, PeResourceLookup::NotAProgram},
        {"id 201 leading back to the root", idEntry + 4, 4, 0x80000000u, PeResourceLookup::NotAProgram},
        {"id 201 leading to a data entry", idEntry + 4, 4, uint32_t(dataEntry - kPeSectionAt), PeResourceLookup::NotAProgram},
        {"id 201 past the table", idEntry + 4, 4, 0x8FFFFFF0u, PeResourceLookup::NotAProgram},
        {"the key's bytes outside every section", dataEntry, 4, keyRva + 0x10000, PeResourceLookup::NotAProgram},
        {"the language leading to a directory", languageEntry + 4, 4, 0x80000000u | uint32_t(dataEntry - kPeSectionAt),
         PeResourceLookup::NotAProgram},
        {"a key of 4 GiB", dataEntry + 4, 4, 0xFFFFFFFFu, PeResourceLookup::TooLarge},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string file = good;
        PutLE(file, c.at, c.value, c.bytes);
        Lookup lookup = Read(dir, file);
        EXPECT_EQ(lookup.result, c.expected) << c.why;
        if (c.expected == PeResourceLookup::Found) {
            EXPECT_EQ(lookup.bytes, kResources[kKey].bytes) << c.why;
        }
    }
    // With a limit of its own, a size past the section is no resource either.
    std::string runsPast = good;
    PutLE(runsPast, dataEntry + 4, 4096, 4);
    EXPECT_EQ(Read(dir, runsPast).result, PeResourceLookup::NotAProgram);
}

}  // namespace
