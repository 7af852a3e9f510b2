#pragma once
#include <cstdint>
#include <string>

class CFileHandle;
class RunHost;
struct ContentRef;

// A C entry (copy, creating the file when missing) or an R entry (replace an existing file)
// from the entry's source as pass 1 found it, with the Retry/Cancel prompt on failure.
// expected, when given, is the SHA-256 that the copy must have: it is then written into a file
// of the run's own beside the destination first, and only a copy with that digest is written
// over the destination (Damaged when not).
enum class LooseOutcome { Done, Cancelled, Damaged };
// The checked copy's file beside its destination: the destination's path followed by this.
constexpr char kCheckedCopySuffix[] = "~UpDate.new";
// newDigest, when given (the set carries "UpDate.sum"), is the SHA-256 of the source's content:
// while the destination is written over in place, a file of the run's own beside it names
// that content, "<SHA-256 in lowercase hex> <size>\r\n", and goes once the destination is
// written whole and flushed. A kill in the middle leaves the destination part new, part old,
// which is neither what the set was made from nor what it brings; with that file still there,
// the version guard takes the destination for this set's own unfinished write, and the rerun
// writes it whole.
constexpr char kWritingMarkerSuffix[] = "~UpDate.writing";
LooseOutcome CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                           const ContentRef& source, const uint8_t* expected = nullptr,
                           const uint8_t* newDigest = nullptr);
LooseOutcome ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                              const ContentRef& source, const uint8_t* expected = nullptr,
                              const uint8_t* newDigest = nullptr);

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
