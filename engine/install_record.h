#pragma once
#include <string>

// The installer's log in the install folder, "Setup.log".
extern const std::string g_strInstallLogName;

// Appends "F<tab>filePath<CR LF>" to the log in installFolder, which must exist: the log is
// never created. True when the log existed, whether or not the line could be written.
bool AppendInstallLog(const char* filePath, const char* installFolder);
