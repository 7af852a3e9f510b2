#pragma once
#include <string>
#include <vector>

// Writes folder\UpDate.sum with a line for each name (relative to folder, code page 932), in
// this order. False, with *error naming the file, when one cannot be read or the file written.
bool WriteDigestFile(const std::string& folder, const std::vector<std::string>& names, std::string* error);
