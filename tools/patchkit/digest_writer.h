#pragma once
#include <map>
#include <string>
#include <vector>

struct DigestLine;
struct GuardLine;

// Writes folder\UpDate.sum in format (make's: kDigestFormat, or kDeltaDigestFormat for a set with deltas): the product, a line for each name
// (relative to folder, code page 932) in this order, then the guard lines. A name in known
// takes its size and digest from there (taken while the file was written); every other file
// is read. False, with *error naming the file, when one cannot be read or the file written.
bool WriteDigestFile(const std::string& folder, const std::vector<std::string>& names,
                     const std::map<std::string, DigestLine>& known, const std::string& product,
                     const std::vector<GuardLine>& guards, std::string* error, int format);
