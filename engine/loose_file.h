#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFileHandle;
class RunHost;
struct ContentRef;

// A C entry (copy, creating the file when missing) or an R entry (replace an existing file)
// from the entry's source as pass 1 found it, with the Retry/Cancel prompt on failure.
// expected, when given, is the SHA-256 that the copy must have: it is then written into a file
// of the run's own beside the destination first, and only a copy with that digest is written
// over the destination (Damaged when not). A content of at most kCheckedInMemoryBytes is read
// into memory instead, hashed there, and those very bytes are written: no file beside it.
enum class LooseOutcome { Done, Cancelled, Damaged };
// The checked copy's file beside its destination: the destination's path followed by this.
constexpr char kCheckedCopySuffix[] = "~UpDate.new";
constexpr uint32_t kCheckedInMemoryBytes = 256u << 10;
// newDigest, when given (the set carries "UpDate.sum"), is the SHA-256 of the source's content:
// while the destination is written over in place, a file of the run's own beside it names
// that content, "<SHA-256 in lowercase hex> <size>\r\n", and goes once the destination is
// written whole and flushed. A kill in the middle leaves the destination part new, part old,
// which is neither what the set was made from nor what it brings; with that file still there,
// the version guard takes the destination for this set's own unfinished write, and the rerun
// writes it whole.
constexpr char kWritingMarkerSuffix[] = "~UpDate.writing";

// The writes in place of one apply pass, made durable a group at a time. Alone, a write in place
// is flushed twice: its marker before the destination's first byte changes, the destination
// before its marker goes; for thousands of small files those flushes are the run's time. A
// group keeps that order with two flushes for many files:
//   1. at the first write of a group, the markers of the next kInPlaceGroupFiles planned writes
//      are made and flushed together;
//   2. each destination is written over in place as its entry comes, not flushed, and closed (a
//      later entry of the run may open it again);
//   3. once the group is full, and when the pass ends or stops (Finish), the destinations are
//      flushed together (CFileHandle::FlushNamed), and only then do their markers go. A group
//      whose flush fails keeps its markers, and the write that found the failure is asked about.
// So a kill or a power cut at any moment leaves every destination whose write began with its
// marker beside it, which the version guard takes for this set's own unfinished write (a rerun
// writes it whole). A marker made ahead for a destination not written yet vouches for nothing
// that the guard does not pass anyway (the file holds what the set was made from); Finish
// removes those, and a rerun that writes or skips the file removes one that a kill left.
constexpr size_t kInPlaceGroupFiles = 64;
class InPlaceWrites {
public:
    struct Planned {
        std::string fullPath;
        uint8_t digest[32];
        uint64_t size;
    };
    explicit InPlaceWrites(size_t groupFiles = kInPlaceGroupFiles) : m_groupFiles(groupFiles) {}
    // The writes in place that the pass will make with markers, in list order. A write that is
    // not planned (or comes out of order) is marked and flushed on its own.
    void Plan(std::vector<Planned> planned);
    // Flushes the open group and removes its markers, and the markers of planned writes that did
    // not come. False, with the error, when the flush fails: the markers then stay.
    bool Finish();
    ~InPlaceWrites();

    // For the writer (engine/loose_file.cpp): puts the marker of this write on the disk (made
    // ahead, or now). False, with the error, when it cannot be; *at: the planned write that
    // Touched and Written take, -1 for one not planned (its marker made and flushed on its own).
    bool Mark(const std::string& fullPath, const uint8_t digest[32], uint64_t size, int* at);
    // The destination of planned write `at` is being written over: its marker stays whatever
    // comes. Written: its new content is all there, to be flushed with the group (false, with the
    // error, when the group's flush that it completed failed).
    void Touched(int at);
    bool Written(int at);

private:
    enum class State { Planned, Marked, Touched, Pending, Done };
    bool FlushGroup();
    size_t m_groupFiles;
    std::vector<Planned> m_planned;
    std::vector<State> m_states;
    size_t m_next = 0;  // the first planned write not yet reached
    std::vector<int> m_pending;  // written, not yet flushed
};

LooseOutcome CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                           const ContentRef& source, const uint8_t* expected = nullptr,
                           const uint8_t* newDigest = nullptr, InPlaceWrites* group = nullptr);
LooseOutcome ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                              const ContentRef& source, const uint8_t* expected = nullptr,
                              const uint8_t* newDigest = nullptr, InPlaceWrites* group = nullptr);

// An R or D entry's first look at its destination: the full path built, the read-only
// attribute cleared (it is written next), the file opened for reading whole. False, with the
// system's error, when the path does not fit or the file does not open.
bool OpenDestinationToReplace(const std::string& installFolder, const std::string& name, std::string* fullPath,
                              CFileHandle& file, ContentRef* content);

// Writes content over the existing file fullPath in place and flushes it: for a destination that
// is a link, whose file is written where the link leads, as every writer of the run does.
bool WriteOverInPlace(const std::string& fullPath, const ContentRef& content);

// Whether the file beside fullPath says that this content was being written over it.
bool MarkedAsBeingWritten(const std::string& fullPath, const uint8_t digest[32], uint64_t size);
// Removes the run's own files beside fullPath that an earlier, stopped run left (the marker of
// a write in place, a checked copy or a delta's rebuilt content), once fullPath holds its new
// content.
void DropRunFilesBeside(const std::string& fullPath);
