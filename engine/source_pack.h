#pragma once
#include <functional>
#include <string>

class CPackFile;
class RunHost;

// Replaces *pack (deleting the old one) with a pack for path, or none when it cannot be made.
void SelectSourcePack(CPackFile** pack, const std::string& path);
void ReleaseSourcePack(CPackFile** pack);

// As SelectSourcePack, for a pack that the entries ahead take their sources from: a pack that
// exists but cannot be read whole (another program holds it, read errors) gets a Retry/Cancel
// prompt naming it, so that its entries never fall back to loose files of the same names.
// Retry reads it again; false when the user cancelled. A pack that does not exist selects a
// pack without entries, as before. beforeAsking, when given, runs before the prompt; false
// from it gives up without asking.
bool SelectReadableSourcePack(RunHost& host, CPackFile** pack, const std::string& path,
                              const std::function<bool()>& beforeAsking = nullptr);

// Looks the name up in the source pack without reading its content, which can be large.
bool SourceExists(CPackFile* sourcePack, const std::string& name);

// Whether the file's first six bytes carry the pack signature.
bool HasPackSignatureAt(const std::string& fullPath);
