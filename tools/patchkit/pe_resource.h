#pragma once
#include <cstdint>
#include <string>

class CFileHandle;

// One resource of a Windows program file (PE32 or PE32+), found as FindResource finds it by a
// numeric type and id, its first language taken, and read as LoadResource gives it; read from
// the file on any system, without loading it. The file may be hostile: every offset and size
// is checked against the file before it is used, and the reads are bounded.
enum class PeResourceLookup {
    Found,
    NotFound,     // a program without that resource
    TooLarge,     // there, but larger than the caller's limit
    NotAProgram,  // not a PE file, or its headers or resource tree do not lie inside the file
};
PeResourceLookup ReadPeResource(CFileHandle& file, uint16_t type, uint16_t id, uint32_t maxBytes, std::string* bytes);

// The machine that the file header names (kPeMachineX86: a 32-bit program); false for anything
// but a PE file whose headers and section table lie inside it.
bool ReadPeMachine(CFileHandle& file, uint16_t* machine);
constexpr uint16_t kPeMachineX86 = 0x14C;

// The resource type of raw bytes (RT_RCDATA).
constexpr uint16_t kPeRawDataResource = 10;
