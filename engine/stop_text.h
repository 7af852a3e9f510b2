#pragma once
#include <cstdint>
#include <string>

// Every text that the run shows in its own words: the captions of its message boxes, why a run
// stops, and the closing message. The texts are the system's own; nothing else spells them.

// The captions: a stop, the close of a run, and the file error prompts for a pack (I and J
// entries) and for a loose file (C, R and D entries, "Setup.log").
extern const char kStopBoxCaption[];
extern const char kClosingBoxCaption[];
extern const char kPackErrorCaption[];
extern const char kLooseErrorCaption[];
// The file error caption for an entry of this letter.
const char* ErrorCaptionFor(char letter);

// Why a run stops, and the text its stop message shows.
enum class Stop { ListFailed, SourceMissing, DestinationMissing, DamagedPack, UserAbort, Cancelled };
const char* StopText(Stop stop);

// A file of the update set differs from "UpDate.sum" (or that file itself is damaged).
std::string DamagedUpdateSetText(const std::string& name);
// An update set that the publisher's key does not vouch for.
extern const char kNotFromPublisherText[];
// A set made for another product.
extern const char kOtherProductText[];
// The guard: a destination (file, and entry inside a pack, or empty) of another version; or,
// baseOfDelta, the base of a delta whose content is not the version the set expects, which a
// repair or a new install puts right.
std::string OtherVersionText(const std::string& file, const std::string& entry, bool baseOfDelta);
// A split set run before the set ahead of it (earlierSet, as the set names it) was applied whole:
// a destination (file, and entry inside a pack, or empty) that that set writes does not hold it.
std::string EarlierSetMissingText(const std::string& file, const std::string& entry, const std::string& earlierSet);
// A pack that the update would take past its 2 GiB limit.
std::string PackTooLargeText(const std::string& pack);
// The install volume lacks shortBy bytes (shown in whole MiB, rounded up).
std::string ShortOfSpaceText(uint64_t shortBy);

// The closing message: something was written, or everything was already up to date.
const char* ClosingText(bool anythingWritten);
