#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/digest_file.h"
#include "engine/file_digest.h"

class CFileHandle;

// A test seam: called on the hashing thread with a file's name just before its check reads it,
// between the file's open and its hashing. The product leaves it null.
extern void (*g_pfnBeforeDigest)(const std::string& name);

// Files of the update set hashed on up to as many threads as there are cores (at most four,
// each with its own two blocks), in the order they were added, with the results read in that
// order: the first file that fails in that order is the one to name, whichever thread ends
// first. Files after a failed one are not read any further.
class DigestJobs {
  public:
    DigestJobs() = default;
    // Stops: a file being hashed is left at its next block; then every thread has ended.
    ~DigestJobs();
    DigestJobs(const DigestJobs&) = delete;
    DigestJobs& operator=(const DigestJobs&) = delete;

    // Queues a check of file against line. The file and the line stay the caller's and must
    // outlive this object; nobody else may use the file until Settle has returned.
    // ranges, when given, receive the digests of their runs of bytes (engine/file_digest.h) and
    // must outlive this object too.
    // release: the file is closed once its check has ended (a file of the set beyond the ones
    // held for the whole run), and counted among the open ones until then.
    void Add(const std::string& name, CFileHandle* file, const DigestLine* line,
             std::vector<RangeDigest>* ranges = nullptr, bool release = false);
    // Waits until fewer than limit files added with release are still open (or the checks
    // stopped at a failure).
    void WaitForOpenBelow(size_t limit);
    // A failure seen at once (a file that is not listed or does not open), kept in its place.
    void AddFailed(const std::string& name);
    size_t Added() const { return m_jobs.size(); }
    // How many jobs from the first on have passed, without waiting; *partOfNext, when given, the
    // part of the next job's file hashed so far (0 to 1).
    size_t PassedSoFar(double* partOfNext = nullptr);
    // Waits for the jobs up to the first that fails; its name, or empty when all passed.
    // whileWaiting, when given, is called about four times a second meanwhile.
    std::string Settle(const std::function<void()>& whileWaiting = nullptr);

  private:
    enum class State { Waiting, Running, Passed, Failed };
    struct Job {
        std::string name;
        CFileHandle* file = nullptr;
        const DigestLine* line = nullptr;
        std::vector<RangeDigest>* ranges = nullptr;
        std::shared_ptr<std::atomic<uint64_t>> hashed;  // bytes of the file hashed so far
        uint64_t size = 0;
        bool release = false;
        State state = State::Waiting;
    };

    void Work();
    bool Check(const Job& job);
    size_t PassedLocked();
    bool AfterFailure(size_t index) const { return index > m_firstFailed; }

    std::deque<Job> m_jobs;  // a deque: a job stays where it is while others are added
    size_t m_next = 0;       // the next job to start
    size_t m_passed = 0;     // the jobs from the first on that passed
    size_t m_firstFailed = size_t(-1);
    size_t m_openToRelease = 0;  // files added with release that are still open
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
};
