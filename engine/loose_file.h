#pragma once
#include <string>

class RunHost;

// A C entry (copy, creating the file when missing) or an R entry (replace an existing file),
// with the Retry/Cancel prompt on failure. False when the user cancelled.
bool CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name);
bool ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name);
