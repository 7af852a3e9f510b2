#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "UpDate.sum": the digest of every file that the run reads from the update set and, from
// format 2 on, the product the set is made for and what each destination that it replaces
// holds before and after it. Format 2, as make writes it:
//
//   UpDate.sum 2 SHA-256 CR LF                           the header: name, format version, hash
//   product SP <product> CR LF                           exactly once, the second line
//   <sha> SP <size> SP <name> CR LF                      a file that the run reads from the set
//   guard SP <old sha> SP <old size> SP <new sha> SP <new size> SP <file> CR LF
//                                                        a loose file of the install it replaces
//   guard SP <old sha> SP <old size> SP <new sha> SP <new size> SP <pack> SP <entry> CR LF
//                                                        an entry of an install's pack it repoints
// A destination that OLD lacks (a file the set creates, an entry it adds) is guarded with "- -"
// for <old sha> SP <old size>: it must be missing, or hold NEW's content already.
//
// After the product line, file and guard lines come in any order. Format 1, which makes before
// the guard wrote, is the header "UpDate.sum 1 SHA-256" and file lines only.
//
// Format 3 ("UpDate.sum 3 SHA-256") has the lines of format 2 and is what a set with deltas
// carries (D and J entries, engine/update_list.h): each delta's destination has a guard line,
// whose old content is the base the delta needs and whose new content is what it makes
// (engine/delta_records.h). Programs that read only formats 1 and 2 stop on it as on a damaged
// file, before any change, and so never meet a list whose delta lines they would skip.
//
// <sha> is 64 lower-case hex digits; sizes are decimal bytes without leading zeros; the product,
// names, packs and entries are code page 932 bytes without blank, tab or control byte (0x00 to
// 0x20, 0x7F), as a list name is. Every line ends in CR LF, the last one too; nothing else is
// allowed. A guard's file stays inside the install folder, as a list name must. Names of files,
// and the loose files of guard lines, are unique as Windows compares file names
// (engine/list_names.h); a guarded pack entry is unique by its pack, so compared, and its name
// as the pack folds it.
constexpr char kDigestFileName[] = "UpDate.sum";
// The format that make writes, and the one it writes for a set with deltas.
constexpr int kDigestFormat = 2;
constexpr int kDeltaDigestFormat = 3;
// The newest format that this program's update run applies; the run refuses a newer one as
// damaged, before any change, as the programs before it do. The resource kAppliedFormatResource of the program says so to
// patchkit make (its bytes: this number in decimal ASCII).
constexpr int kAppliedDigestFormat = 3;
constexpr uint16_t kAppliedFormatResource = 203;  // RT_RCDATA
constexpr size_t kDigestBytes = 32;
// 5000 entries of the longest list lines, each with a file line and a guard line, and a split
// set's ties to the 5000 entries of the set before it (engine/set_order.h), take less (about
// 6 MB); a larger file is damaged.
constexpr uint32_t kMaxDigestFileBytes = 8u << 20;

struct DigestLine {
    std::string name;
    uint64_t size = 0;
    uint8_t sha256[kDigestBytes] = {};
};

// A destination of the install and the content it holds before the update and after it.
struct GuardLine {
    bool absentBefore = false;  // OLD lacks the destination: written "- -" for its digest and size
    uint64_t oldSize = 0;
    uint8_t oldSha256[kDigestBytes] = {};
    uint64_t newSize = 0;
    uint8_t newSha256[kDigestBytes] = {};
    std::string file;   // relative to the install folder: the loose file, or the pack
    std::string entry;  // the pack's entry; empty for a loose file
};

struct DigestFile {
    int version = kDigestFormat;  // 1, 2 or 3
    std::string product;          // from format 2 on
    std::vector<DigestLine> files;
    std::vector<GuardLine> guards;  // from format 2 on
};

// The bytes of sum in its version's format.
std::string FormatDigestFile(const DigestFile& sum);

// False for any byte that the formats above do not allow, and for a format newer than
// newestFormat: the update run reads only what it applies, patchkit reads every format.
bool ParseDigestFile(const std::string& bytes, DigestFile* sum, int newestFormat = kAppliedDigestFormat);

// Whether text can stand as the product, a name, a pack or an entry: not empty, no blank, tab
// or control byte.
bool DigestFieldAllowed(const std::string& text);
