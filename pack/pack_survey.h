#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/folded_name_table.h"
#include "pack/pack_index_reader.h"

class BlockReader;
class CFileHandle;
enum class PackSurveyFailure;

// One record of a pack and what its bytes lead to, read with every length checked against the
// file.
struct SurveyedRecord {
    PackIndexRecord record{};
    std::string name;         // the stored name up to its first zero byte; its first 256 bytes when cut
    bool nameInside = false;  // the name's bytes, with a zero among them, lie in the file
    bool nameCut = false;     // a name too long to be found: only its first 256 bytes are kept
    bool contentInside = false;
    int32_t sameNameAs = -1;  // an earlier record whose name folds to the same, or -1
};

// What a survey finds wrong with a pack, or worth knowing of it: a kind, and the record it
// concerns where it concerns one. The tool turns these into text.
enum class PackFindingKind {
    NoHeader,            // the file is shorter than a header
    NoSignature,         // the header does not start with the pack signature
    IndexOutside,        // the index's whole records do not lie inside the file
    IndexSizeRemainder,  // indexSize is not a multiple of the record size: the rest is ignored
    NameOutside,         // a record's name lies outside the file or has no zero byte there
    NameNeverFound,      // a record's name is longer than the longest findable one
    ContentOutside,      // a record's content lies outside the file (or starts at 2 GiB)
    NameFoldsToEarlier,  // a record's name folds to an earlier record's: only the first is found
};
struct PackFinding {
    static constexpr uint32_t kNoRecord = UINT32_MAX;
    PackFindingKind kind;
    uint32_t record = kNoRecord;
};

// Everything a pack's bytes say: what `pack list` prints, what `pack verify` judges and what
// `pack compact` copies, read through the one index reader (pack_index_reader.h).
//
// Nothing is kept in proportion to the names or findings: each record is handed to a visitor as
// it is read; what stays is the case-folded name table (12 bytes a record), and during the walk
// the byte ranges that the records refer to (at most 16 bytes a record). Names and records are
// read again from the file when asked for, through the file the survey was made from, which
// must stay open as long as the survey is used.
class PackSurvey {
  public:
    PackSurvey();
    ~PackSurvey();
    PackSurvey(PackSurvey&&) noexcept;
    PackSurvey& operator=(PackSurvey&&) noexcept;

    PackLayout layout;
    uint32_t recordCount = 0;
    uint64_t deadBytes = 0;  // referenced by no record, index or header
    // Why the pack is not sound (empty when it is), and what is worth knowing of a sound one,
    // in the order found. Each keeps its first kListedFindings; the others are only counted.
    std::vector<PackFinding> problems;
    std::vector<PackFinding> warnings;
    uint64_t moreProblems = 0, moreWarnings = 0;
    static constexpr size_t kListedFindings = 1000;

    bool Sound() const { return problems.empty(); }
    // The record that a lookup by name finds, as the game's and the update run's lookup does
    // (CPackFile): the first whose name is equal with ASCII letters folded; -1 for none (also
    // when the file no longer reads). *found, when given, receives that record.
    int32_t Find(const std::string& name, SurveyedRecord* found = nullptr);
    // The record at position read again from the file (sameNameAs is not set). False when the
    // file no longer reads.
    bool Record(uint32_t position, SurveyedRecord* item);

  private:
    friend PackSurveyFailure SurveyOpenPack(CFileHandle&, BlockReader&, PackSurvey*,
                                            const std::function<void(uint32_t, const SurveyedRecord&)>&);
    friend PackSurveyFailure SurveyPackAt(const std::string&, PackSurvey*,
                                          const std::function<void(uint32_t, const SurveyedRecord&)>&);
    void Note(std::vector<PackFinding>& findings, uint64_t& more, PackFindingKind kind, uint32_t record);
    FoldedNameTable::NameOf NameOfRecord();

    CFileHandle* m_file = nullptr;
    std::unique_ptr<CFileHandle> m_ownFile;         // SurveyPackAt's
    std::unique_ptr<BlockReader> m_index, m_names;  // for records read again
    FoldedNameTable m_firstByName;
};

// Why a survey could not be made; a damaged pack still surveys, its damage in problems.
enum class PackSurveyFailure {
    None,
    CannotOpen,  // the file does not open for reading
    NoMemory,    // the memory for its index ran out
    CannotRead,  // the file no longer reads (it shrank while it was read)
};

// visit, when given, is called for each record as soon as it is surveyed (its name read and
// compared with the earlier ones), while the reader still holds the bytes around it.
using RecordVisitor = std::function<void(uint32_t position, const SurveyedRecord& item)>;

PackSurveyFailure SurveyPackAt(const std::string& path, PackSurvey* survey, const RecordVisitor& visit = nullptr);
// The same through a reader of a file already open, so that a walk of the contents afterwards
// can reuse what the reader holds.
PackSurveyFailure SurveyOpenPack(CFileHandle& file, BlockReader& blocks, PackSurvey* survey,
                                 const RecordVisitor& visit = nullptr);
