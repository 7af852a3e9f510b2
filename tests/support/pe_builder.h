#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A small Windows program file for the tests that read resources out of one: the headers and
// one section ".rsrc" that holds the resource tree, nothing to run. Written byte by byte here,
// apart from the reader under test, at fixed places:
//   0x00   DOS header, "MZ", the PE header's offset at 0x3C
//   0x40   "PE\0\0", the file header, the optional header (PE32 or PE32+), 16 data directories
//          (the resource table is directory 2), then the one section header
//   0x200  the section's bytes, at RVA 0x1000: the resource tree, each level's entries in id
//          order (a named type, when asked for, first), then the data entries, then the bytes
//          of the resources, each beginning on 8 bytes
struct PeResource {
    uint16_t type;
    uint16_t id;
    std::string bytes;
};

struct PeLayout {
    bool pe32Plus = false;
    // A type named "KEYS" ahead of the numbered ones, holding id 201 with these bytes, which
    // no lookup by number may find.
    bool namedType = false;
};

constexpr uint32_t kPeHeaderAt = 0x40;
constexpr uint32_t kPeSectionAt = 0x200;
constexpr uint32_t kPeSectionRva = 0x1000;

// Every resource in language 0x411 (Japanese). No resources: no resource table at all.
std::string PeProgramWithResources(const std::vector<PeResource>& resources, PeLayout layout = PeLayout());

// Where the bytes of the nth resource (in the order given) lie in the file.
uint32_t PeResourceBytesAt(const std::vector<PeResource>& resources, size_t n, PeLayout layout = PeLayout());
