#pragma once
#include <string>
#include <vector>

// The installer's log in the install folder, "Setup.log".
extern const std::string g_strInstallLogName;

// Appends "F<tab>filePath<CR LF>" to the log in installFolder, which must exist: the log is
// never created. True when the log existed, whether or not the line could be written.
// While another program holds the log, the line is kept instead: the first call of a run
// that meets the log held waits for it (briefly, as every open does), later ones do not.
bool AppendInstallLog(const char* filePath, const char* installFolder);

// The files that the apply pass is about to create get their lines before any of them is made:
// those that the log lacks (lines compared without their line ends) are appended in one write,
// flushed to the disk. So a run killed or a power cut at any moment leaves no created file
// without its line, and the next run, which creates what is still missing, writes no line
// again: each file that the update creates is listed exactly once. A log that ends in the first
// part of such a line (its write cut short) gets the rest of it. The log is read once per run.
// A file created that was not foreseen gets its line right before it is made, the same way.
void RecordFilesToCreate(const std::vector<std::string>& filePaths, const char* installFolder);

class RunHost;
// A run starts with no kept lines.
void StartInstallLog();
// At the end of the apply pass: the kept lines are appended, with a Retry/Cancel prompt that
// names the log while it stays held. False when the user gave them up.
bool WriteKeptInstallLog(RunHost& host);
