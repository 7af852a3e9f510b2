#include "engine/digest_jobs.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/file_digest.h"
#include "fileio/file_handle.h"

namespace {

// Two hashing threads already outrun most disks; four keep the blocks held within 4 MiB.
unsigned ThreadLimit() { return std::max(1u, std::min(4u, std::thread::hardware_concurrency())); }

}  // namespace

void (*g_pfnBeforeDigest)(const std::string& name) = nullptr;

DigestJobs::~DigestJobs() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    for (std::thread& thread : m_threads) thread.join();
}

void DigestJobs::Add(const std::string& name, CFileHandle* file, const DigestLine* line,
                     std::vector<RangeDigest>* ranges, bool release) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.name = name;
        job.file = file;
        job.line = line;
        job.ranges = ranges;
        job.release = release;
        if (release) ++m_openToRelease;
        job.hashed = std::make_shared<std::atomic<uint64_t>>(0);
        job.size = line->size;
        m_jobs.push_back(job);
        m_changed.notify_all();
    }
    if (m_threads.size() < ThreadLimit()) m_threads.emplace_back([this] { Work(); });
}

void DigestJobs::WaitForOpenBelow(size_t limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_openToRelease < limit || m_firstFailed != size_t(-1) || m_stop; });
}

void DigestJobs::AddFailed(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Job job;
    job.name = name;
    job.state = State::Failed;
    m_jobs.push_back(job);
    m_firstFailed = std::min(m_firstFailed, m_jobs.size() - 1);
    m_changed.notify_all();
}

size_t DigestJobs::PassedLocked() {
    // A job that passed stays passed: the count only grows.
    while (m_passed < m_jobs.size() && m_jobs[m_passed].state == State::Passed) ++m_passed;
    return m_passed;
}

size_t DigestJobs::PassedSoFar(double* partOfNext) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t passed = PassedLocked();
    if (partOfNext) {
        *partOfNext = 0;
        if (passed < m_jobs.size() && m_jobs[passed].hashed && m_jobs[passed].size > 0)
            *partOfNext =
                std::min(1.0, double(m_jobs[passed].hashed->load()) / double(m_jobs[passed].size));
    }
    return passed;
}

std::string DigestJobs::Settle(const std::function<void()>& whileWaiting) {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t passed = 0;
    auto settled = [&] {
        passed = PassedLocked();
        return passed == m_jobs.size() || m_jobs[passed].state == State::Failed;
    };
    while (!m_changed.wait_for(lock, std::chrono::milliseconds(250), settled)) {
        if (!whileWaiting) continue;
        lock.unlock();
        whileWaiting();
        lock.lock();
    }
    return passed == m_jobs.size() ? std::string() : m_jobs[passed].name;
}

void DigestJobs::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || m_next < m_jobs.size(); });
        if (m_stop) return;
        size_t index = m_next++;
        Job& job = m_jobs[index];
        if (job.release && (job.state != State::Waiting || AfterFailure(index))) {
            // Never read: let go all the same, so that the count of open files falls.
            job.file->Close();
            --m_openToRelease;
            m_changed.notify_all();
        }
        if (job.state != State::Waiting || AfterFailure(index)) continue;
        job.state = State::Running;
        const Job running = job;
        lock.unlock();
        bool passed = Check(running);
        if (running.release) running.file->Close();
        lock.lock();
        if (running.release) --m_openToRelease;
        job.state = passed ? State::Passed : State::Failed;
        if (!passed) m_firstFailed = std::min(m_firstFailed, index);
        m_changed.notify_all();
    }
}

bool DigestJobs::Check(const Job& job) {
    if (g_pfnBeforeDigest) g_pfnBeforeDigest(job.name);
    // A size that differs fails without reading. The length that the file had when it was
    // opened is the one its users took (where held files keep no writer out, it may have
    // changed since): it must be the line's too, or the content used would not be the content
    // hashed.
    int64_t length = job.file->GetLength();
    if (length < 0 || uint64_t(length) != job.line->size || job.file->LengthAtOpen() != length)
        return false;
    uint64_t size = 0;
    uint8_t digest[kDigestBytes];
    return DigestOfFile(*job.file, &size, digest, &m_stop, job.ranges, job.hashed.get()) &&
           size == job.line->size && std::memcmp(digest, job.line->sha256, kDigestBytes) == 0;
}
