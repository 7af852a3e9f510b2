#pragma once
#include <string>

class CPackFile;

// Replaces *pack (deleting the old one) with a pack for path, or none when it cannot be made.
void SelectSourcePack(CPackFile** pack, const std::string& path);
void ReleaseSourcePack(CPackFile** pack);

// Looks the name up in the source pack without reading its content, which can be large.
bool SourceExists(CPackFile* sourcePack, const std::string& name);

// Whether the file's first six bytes carry the pack signature.
bool HasPackSignatureAt(const std::string& fullPath);
