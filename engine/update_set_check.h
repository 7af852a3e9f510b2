#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/digest_file.h"
#include "engine/digest_jobs.h"
#include "fileio/file_handle.h"

class CPackFile;

// The publisher's public key that this program carries (DER SubjectPublicKeyInfo, see
// engine/publisher_key.h); empty when it carries none. Set once before any run.
extern std::string g_strPublisherKey;

// Pass 1's check of the update set against "UpDate.sum" (and, with a publisher key, of
// "UpDate.sum" against "UpDate.sig"). Without "UpDate.sum" and without a key it passes
// everything. Each file that passes stays open, sharing reading only, until the object is
// destroyed at the end of the run: nobody can then write, rename or delete it, so the bytes
// that pass 4 reads are those that were checked.
//
// The checks return at once and the files are hashed on threads of their own; Settle waits
// for them and names the first file in the order of the checks that failed, as if each had
// been hashed in turn. Destroying the object stops the hashing still under way.
class UpdateSetCheck {
public:
    // Before the list is read: reads "UpDate.sum" (and checks "UpDate.sig"), refuses a set that
    // is not for this program (engine/product.h) and holds the list.
    bool Prepare();
    // Pass 1: the list itself, a P entry's source pack, an entry's source as pass 4 will take
    // it (the pass's source pack when it holds the name, else the loose file). False for a
    // failure seen at once, after the checks before it have been settled.
    bool CheckList();
    bool CheckSourcePack(const std::string& path);
    bool CheckSource(CPackFile* sourcePack, const std::string& name);

    // Waits for every check so far; false, with the stop text, when one failed.
    bool Settle();
    // How many checks from the first on have passed so far, without waiting, and how many
    // have been made: the position of an entry is shown once the checks it made have passed.
    size_t PassedSoFar() { return m_jobs.PassedSoFar(); }
    size_t Made() const { return m_jobs.Added(); }

    // The destinations that the set guards ("UpDate.sum" format 2), once Prepare has passed.
    const std::vector<GuardLine>& Guards() const { return m_guards; }

    bool Failed() const { return !m_stopText.empty(); }
    // The stop message of the failure.
    const std::string& StopText() const { return m_stopText; }

private:
    bool CheckFile(const std::string& name);
    bool FailedAtOnce(const std::string& name);
    bool Damaged(const std::string& name);
    bool NotFromPublisher();

    bool m_bActive = false;
    std::map<std::string, DigestLine> m_lines;                      // by folded name
    std::vector<GuardLine> m_guards;
    std::map<std::string, std::unique_ptr<CFileHandle>> m_held;    // by folded name
    std::set<std::string> m_checked;                                // folded names queued
    std::string m_stopText;
    // Last: its threads end before the files and lines they read go.
    DigestJobs m_jobs;
};

// The stop texts: a file of the update set differs from "UpDate.sum" (or that file itself is
// damaged), and an update set that the publisher's key does not vouch for.
std::string DamagedUpdateSetText(const std::string& name);

// The whole of a small file ("UpDate.sum", "UpDate.sig"), or false when it does not open, is
// larger than limit or reads short.
bool ReadSmallFile(const char* name, uint32_t limit, std::string* bytes);
extern const char kNotFromPublisherText[];
