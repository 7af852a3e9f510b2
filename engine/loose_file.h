#pragma once
#include <cstdint>
#include <string>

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
LooseOutcome CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                           const ContentRef& source, const uint8_t* expected = nullptr);
LooseOutcome ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                              const ContentRef& source, const uint8_t* expected = nullptr);
