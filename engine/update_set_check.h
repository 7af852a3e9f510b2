#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/digest_file.h"
#include "engine/digest_jobs.h"
#include "engine/file_digest.h"
#include "engine/stop_text.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"

class CPackFile;

// How many files of the set are held open from their check to the end of the run. A list may name
// 5,000 sources, and under Wine every handle is a Unix descriptor within a limit of often 1,024:
// the files after these are opened for their check, let go once hashed, and opened by name again
// where their bytes are used (UpdateSetCheck::Reopen). Tests lower it.
extern uint32_t g_nHeldFilesBudget;

// The publisher's public key that this program carries (DER SubjectPublicKeyInfo, see
// engine/publisher_key.h); empty when it carries none. Set once before any run.
extern std::string g_strPublisherKey;

// The files of the update set, each opened once and held, and their check against
// "UpDate.sum" (and, with a publisher key, of "UpDate.sum" against "UpDate.sig"). Without
// "UpDate.sum" and without a key every check passes, but the files are held all the same.
//
// Each file is opened by name once, sharing reading only, and held until the object is
// destroyed at the end of the run: nobody can then write, rename or delete it, and the run reads
// it only through that handle, never by its name again. So the bytes that were checked are the
// bytes that are used, even when a folder of the set is swapped for a link afterwards.
//
// The checks return at once and the files are hashed on threads of their own; Settle waits
// for them and names the first file in the order of the checks that failed, as if each had
// been hashed in turn. Until Settle has returned nobody else may read a file whose check is
// queued. Destroying the object stops the hashing still under way.
class UpdateSetCheck {
public:
    // Before the list is read: reads "UpDate.sum" and checks "UpDate.sig", and refuses a set
    // that is not for this program (engine/product.h).
    bool Prepare();
    // The list's bytes, read whole through the held "UpDate.lst" and checked before they are
    // returned: the list that runs is the list that was checked. False, with the stop text, when
    // it cannot be held or read (the damaged list, or the damaged set with "UpDate.sum").
    bool ReadList(std::string* bytes);
    // The held handle of a file of the set: opened now, or the one already held for this name or
    // for the same file under another name. Null, with the last error, when it does not open.
    // mayLetGo: beyond g_nHeldFilesBudget the file is let go once checked (a loose source; never
    // the list or a source pack, whose index is read through the handle).
    CFileHandle* Hold(const std::string& name, bool mayLetGo = false);
    // The file's length when Hold opened it (the handle of a file let go tells no more).
    int64_t LengthAtOpen(const CFileHandle* held) const;
    // Makes a held file's handle readable again where its bytes are used, after Settle: a file
    // that was let go is opened by name again, and with "UpDate.sum" it must be the same file
    // (its identity) and, where held files keep writers out, still hold the content checked
    // (hashed again, then held). Only a few such files stay open at once. False: with the last
    // error when it does not open (the caller asks Retry/Cancel), or with the stop text when it
    // is another file or other content now (Failed()).
    bool Reopen(const CFileHandle* held);
    // Queues the check of a held file against the line of name. A file is read once: checked
    // already against a line of the same digest it passes, against another it fails. False for
    // a failure seen at once, after the checks before it have been settled. ranges: runs of
    // bytes of the file whose digests are taken from the same read (see CopiesNeedChecking).
    bool Check(const std::string& name, CFileHandle* held, std::vector<RangeDigest> ranges = {});

    // Where sharing keeps no other writer out (POSIX, whose locks are only advisory), a held
    // file could still be written in place after its check: then pass 4 checks each copy it
    // makes against the digest that the check read. True when that is needed here.
    bool CopiesNeedChecking() const;
    // The digest that a copy of this content must have, once Settle has passed: the whole held
    // file's line, or one of the ranges its check was given. Null when there is none.
    const uint8_t* ExpectedDigest(const ContentRef& content) const;

    // Waits for every check so far; false, with the stop text, when one failed.
    // whileWaiting, when given, is called about four times a second while the files are hashed.
    bool Settle(const std::function<void()>& whileWaiting = nullptr);
    // How many checks from the first on have passed so far, without waiting, and how many
    // have been made: the position of an entry is shown once the checks it made have passed.
    size_t PassedSoFar(double* partOfNext = nullptr) { return m_jobs.PassedSoFar(partOfNext); }
    size_t Made() const { return m_jobs.Added(); }

    bool Active() const { return m_bActive; }
    // The format of "UpDate.sum" once Prepare has passed; 0 without one.
    int Version() const { return m_version; }
    // The destinations that the set guards ("UpDate.sum" format 2), once Prepare has passed.
    const std::vector<GuardLine>& Guards() const { return m_guards; }
    // The set to run before this one, as its file kEarlierSetFileName names it (engine/set_order.h),
    // once Prepare has passed; empty when "UpDate.sum" has no line for that file.
    const std::string& EarlierSet() const { return m_earlierSet; }
    bool Failed() const { return !m_stopText.empty(); }
    // The stop message of the failure.
    const std::string& StopText() const { return m_stopText; }

private:
    bool FailedAtOnce(const std::string& name);
    bool Damaged(const std::string& name);
    bool NotFromPublisher();
    bool ReadEarlierSet();
    const DigestLine* LineOf(const std::string& name) const;

    struct HeldFile {
        std::unique_ptr<CFileHandle> file;
        const DigestLine* checkedAgainst = nullptr;  // the line its check was queued with
        std::vector<RangeDigest> ranges;
        std::string name;      // the name that opened it
        std::string identity;  // with "UpDate.sum": the file, as a reopen must find it again
        int64_t lengthAtOpen = 0;
        bool letGo = false;  // beyond the budget: closed once checked, opened again when used
    };
    void LetGoIfUnchecked(HeldFile* file);

    bool m_bActive = false;
    int m_version = 0;
    std::vector<DigestLine> m_lineList;
    std::map<std::string, const DigestLine*> m_lines;  // by the name as Windows compares names
    std::map<std::string, HeldFile> m_held;            // by the file's identity
    std::map<std::string, HeldFile*> m_heldByName;     // by the name as given
    std::map<const CFileHandle*, HeldFile*> m_byHandle;
    uint32_t m_heldForTheRun = 0;           // files held to the end, within the budget
    std::deque<HeldFile*> m_reopened;       // files let go and opened again, the oldest first
    std::vector<GuardLine> m_guards;
    std::string m_earlierSet;
    std::string m_stopText;
    // Last: its threads end before the files and lines they read go.
    DigestJobs m_jobs;
};


// The whole of a small file ("UpDate.sum", "UpDate.sig"), or false when it does not open, is
// larger than limit or reads short.
bool ReadSmallFile(const char* name, uint32_t limit, std::string* bytes);
