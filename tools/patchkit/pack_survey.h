#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/pack_format.h"

class BlockReader;
class CFileHandle;

// One record of a pack and what its bytes lead to, read with every length checked against the
// file.
struct SurveyedRecord {
    PackIndexRecord record{};
    std::string name;           // the stored name up to its first zero byte; its first 256 bytes when cut
    bool nameInside = false;    // the name's bytes, with a zero among them, lie in the file
    bool nameCut = false;       // a name too long to be found: only its first 256 bytes are kept
    bool contentInside = false;
    int32_t sameNameAs = -1;    // an earlier record whose name folds to the same, or -1
};

// Everything a pack's bytes say: what `pack list` prints, what `pack verify` judges and what
// `pack compact` copies.
//
// A pack is a claim: a header of 24 bytes may claim an index of millions of records in a sparse
// file of a few KiB. So nothing is kept in proportion to the names or messages: the index is
// read in pieces and each record handed to a visitor as it is read; what stays is a hash of
// each record's name and a table of first records by name (12 bytes a record), and during the
// walk the byte ranges that the records refer to (at most 16 bytes a record). Names and
// records are read again from the file when asked for, through the file the survey was made
// from, which must stay open as long as the survey is used.
class PackSurvey {
public:
    PackSurvey();
    ~PackSurvey();
    PackSurvey(PackSurvey&&) noexcept;
    PackSurvey& operator=(PackSurvey&&) noexcept;

    int64_t fileLength = 0;
    bool signature = false;
    PackHeader header{};
    bool indexInside = false;
    uint32_t recordCount = 0;
    uint64_t deadBytes = 0;               // referenced by no record, index or header
    // Why the pack is not sound (empty when it is), and what is worth knowing of a sound one.
    // Each keeps its first kListedMessages texts; a last one counts the others.
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    static constexpr size_t kListedMessages = 1000;

    // The record that a lookup by name finds, as the game's and the update run's lookup does
    // (CPackFile): the first whose name is equal with ASCII letters folded; -1 for none (also
    // when the file no longer reads). *found, when given, receives that record.
    int32_t Find(const std::string& name, SurveyedRecord* found = nullptr);
    // The record at position read again from the file (sameNameAs is not set). False when the
    // file no longer reads.
    bool Record(uint32_t position, SurveyedRecord* item);

private:
    friend bool SurveyPackFile(CFileHandle&, BlockReader&, const std::string&, PackSurvey*, std::string*,
                               const std::function<void(uint32_t, const SurveyedRecord&)>&);
    friend bool SurveyPack(const std::string&, PackSurvey*, std::string*,
                           const std::function<void(uint32_t, const SurveyedRecord&)>&);
    // The slot where the first record of name is, or the free one where it would go; -1 when a
    // record met on the way no longer reads.
    int64_t Slot(const std::string& name, uint32_t hash);
    void Note(std::vector<std::string>& messages, size_t& more, const std::function<std::string()>& text);

    CFileHandle* m_file = nullptr;
    std::unique_ptr<CFileHandle> m_ownFile;          // SurveyPack's
    std::unique_ptr<BlockReader> m_index, m_names;  // for records read again
    std::vector<uint32_t> m_hashes;                 // of each record's folded name
    std::vector<uint32_t> m_slots;                  // open addressing: record + 1, 0 for free
    size_t m_moreProblems = 0, m_moreWarnings = 0;
};

// visit, when given, is called for each record as soon as it is surveyed (its name read and
// compared with the earlier ones), while the reader still holds the bytes around it.
using RecordVisitor = std::function<void(uint32_t position, const SurveyedRecord& item)>;

// False with *error when the file cannot be opened or read, or when the memory for its index
// runs out; a damaged pack still surveys, its damage in problems.
bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error, const RecordVisitor& visit = nullptr);
// The same through a reader of a file already open, so that a walk of the contents afterwards
// can reuse what the reader holds; path only names the file in messages.
bool SurveyPackFile(CFileHandle& file, BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit = nullptr);
