#pragma once
#include <string>
#include <vector>

struct DigestFile;
struct UpdateList;

struct DigestFinding {
    std::string kind;
    std::string text;  // the console's text
};

// Run in the update set's folder, on the list as read: every
// line of "UpDate.sum" against its file, every file that the run would read against
// "UpDate.sum", and with keyDer (the publisher's key, DER) "UpDate.sig" against "UpDate.sum".
// Finds every difference, not only the first. The signature gives a stop but no finding: the
// caller words it (tools/patchkit/publisher_check.h). False when Update.exe would stop; *stopText is
// then its text, and *stopEntry the entry of pass 1 at which it stops (-1: before the first).
// *sum receives "UpDate.sum" as read; its version is 0 when there is none or it is damaged.
bool CheckUpdateSetDigests(const UpdateList& list, const std::string& keyDer, std::vector<DigestFinding>* findings, std::string* stopText,
                           int* stopEntry, DigestFile* sum);

// The update set to run before this one (engine/set_order.h), as the set's file names it when
// "UpDate.sum" has a line for that file and the file matches it; empty otherwise.
std::string EarlierSetNamed(const DigestFile& sum);
