#pragma once
#include <string>

// The installer's log in the install folder, "Setup.log".
extern const std::string g_strInstallLogName;

// Appends "F<tab>filePath<CR LF>" to the log in installFolder, which must exist: the log is
// never created. True when the log existed, whether or not the line could be written.
// While another program holds the log, the line is kept instead: the first call of a run
// that meets the log held waits for it (briefly, as every open does), later ones do not.
bool AppendInstallLog(const char* filePath, const char* installFolder);

// For a file that a C entry is about to create: its line is appended before the file is made,
// unless the log already holds a line equal to it (compared without line ends). So a run killed
// between the two leaves the line, and the next run, which creates the file, does not write it
// again: each file that the update creates is listed exactly once. The log is read once per
// run, at the first such file. True when the log existed.
bool RecordFileToCreate(const char* filePath, const char* installFolder);

class RunHost;
// A run starts with no kept lines.
void StartInstallLog();
// At the end of the apply pass: the kept lines are appended, with a Retry/Cancel prompt that
// names the log while it stays held. False when the user gave them up.
bool WriteKeptInstallLog(RunHost& host);
