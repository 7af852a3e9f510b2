#pragma once
#include <string>

class RunHost;
struct ContentRef;

// A C entry (copy, creating the file when missing) or an R entry (replace an existing file)
// from the entry's source as pass 1 found it, with the Retry/Cancel prompt on failure. False
// when the user cancelled.
bool CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name, const ContentRef& source);
bool ReplaceLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                      const ContentRef& source);
