#pragma once
#include <cstdint>
#include <string>

#include "engine/loose_file.h"

class CFileHandle;
class RunHost;
struct ContentRef;
struct GuardLine;

// Pass 4's side of deltas: the content that a D or J entry's delta makes, rebuilt from the
// destination's current content (its base, read through a mapping) into a file that the run
// owns, and checked against the size and SHA-256 that "UpDate.sum" records for it before
// anything is committed (engine/delta_records.h).

// Whether content is what record says the delta makes: the destination needs no write.
bool HoldsDeltaContent(const ContentRef& content, const GuardLine& record);

// Rebuilds into `into` at offset at. Done: exactly the recorded content was written. Damaged:
// the delta makes something else from this base, or nothing (a damaged delta, a base that
// changed since the check before the first write). Failed: a read, a write or memory failed,
// with the last error set.
enum class RebuildOutcome { Done, Damaged, Failed };
RebuildOutcome RebuildDeltaContent(const ContentRef& base, const ContentRef& delta, const GuardLine& record,
                                   CFileHandle& into, int64_t at);

// A D entry: the file's content rebuilt into "NAME~UpDate.new" (kCheckedCopySuffix), flushed,
// then moved over the file, so that a kill leaves the old file or the new one and never a
// file half rebuilt over its own base. A file that holds the new content already is left as
// it is. Failures get the loose files' Retry/Cancel prompt; Damaged ends the run.
LooseOutcome RebuildLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                              const ContentRef& delta, const GuardLine& record);
