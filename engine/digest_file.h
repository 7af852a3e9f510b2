#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "UpDate.sum": the digest of every file that the run reads from the update set.
//
//   UpDate.sum 1 SHA-256 CR LF                          the header: name, format version, hash
//   <64 lower-case hex digits> SP <size> SP <name> CR LF   one line per file
//
// The size is decimal bytes without leading zeros; the name is the list's own spelling, code
// page 932 bytes, with no blank, tab or control byte (a list name cannot hold them either).
// Every line ends in CR LF, the last one too; nothing else is allowed. Names are unique with
// letters folded as Windows compares names (WindowsFoldedName).
constexpr char kDigestFileName[] = "UpDate.sum";
constexpr char kDigestHeader[] = "UpDate.sum 1 SHA-256";
constexpr size_t kDigestBytes = 32;
// Far above 5000 entries of 255-byte names; a larger file is damaged.
constexpr uint32_t kMaxDigestFileBytes = 4u << 20;

struct DigestLine {
    std::string name;
    uint64_t size = 0;
    uint8_t sha256[kDigestBytes] = {};
};

std::string FormatDigestFile(const std::vector<DigestLine>& lines);

// False for any byte that the format above does not allow.
bool ParseDigestFile(const std::string& bytes, std::vector<DigestLine>* lines);
