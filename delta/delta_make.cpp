// The publisher's side of deltas: only patchkit links this file, and with it libzstd's
// compressor; Update.exe carries the decoder alone.
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "delta/delta.h"

namespace {

// The target goes to the compressor in pieces of this size, and the progress counts them.
constexpr size_t kPieceSize = 1u << 20;

struct FreeEncoder {
    void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};
using Encoder = std::unique_ptr<ZSTD_CCtx, FreeEncoder>;

bool Set(ZSTD_CCtx* encoder, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(encoder, parameter, value));
}

// A compressor for frames of a delta against a base of baseSize bytes. The level's own tables
// are chosen by libzstd for the frame and the base together (ZSTD_getCParams with the prefix's
// size, as the zstd program's --patch-from does); on top of them:
//   - the window reaches back over the whole base from the end of a frame, and no further;
//   - long-distance matching finds content that moved far within the base, beyond the reach
//     of the level's own match finder (its tables cover some 8 MiB back);
//   - one thread per compressor: libzstd's own workers would give the base to the first of
//     their jobs only, and copy it;
//   - content size and checksum, which ApplyDelta insists on.
Encoder NewEncoder(int level, uint64_t baseSize) {
    Encoder encoder(ZSTD_createCCtx());
    if (!encoder || !Set(encoder.get(), ZSTD_c_compressionLevel, level) ||
        !Set(encoder.get(), ZSTD_c_windowLog, int(DeltaWindowLog(baseSize))) ||
        !Set(encoder.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
        !Set(encoder.get(), ZSTD_c_contentSizeFlag, 1) ||
        !Set(encoder.get(), ZSTD_c_checksumFlag, 1))
        return nullptr;
    return encoder;
}

// What the workers share: the frames still to make, what they made, how far they are.
class FrameJobs {
public:
    FrameJobs(const uint8_t* base, size_t baseSize, uint64_t targetSize, const DeltaTargetRead& read,
              const DeltaMaking& how)
        : m_base(base), m_baseSize(baseSize), m_targetSize(targetSize), m_read(read), m_how(how),
          m_frames(size_t(targetSize == 0 ? 1 : (targetSize + kDeltaFrameMax - 1) / kDeltaFrameMax)) {}

    size_t FrameCount() const { return m_frames.size(); }

    // A worker's loop: the next frame not taken, until none is left or the making stops.
    void Work() {
        try {
            Encoder encoder = NewEncoder(m_how.level, m_baseSize);
            std::vector<uint8_t> piece(kPieceSize), out(ZSTD_CStreamOutSize());
            if (!encoder) return Stop(MadeDelta::kFailed);
            for (size_t frame; !m_stopped && (frame = m_nextFrame++) < m_frames.size();) {
                MadeDelta made = MakeFrame(encoder.get(), frame, piece, out);
                if (made != MadeDelta::kDone) return Stop(made);
            }
        } catch (const std::bad_alloc&) {
            return Stop(MadeDelta::kFailed);
        }
        Finish(MadeDelta::kDone);
    }

    // The caller's thread, while workers workers work: the progress at least once a second,
    // then the outcome.
    MadeDelta Wait(unsigned workers, std::string* delta) {
        std::unique_lock<std::mutex> hold(m_lock);
        while (m_finishedWorkers < workers) {
            m_changed.wait_for(hold, std::chrono::seconds(1));
            if (m_how.progress) {
                hold.unlock();
                m_how.progress(m_consumed);
                hold.lock();
            }
        }
        if (m_outcome != MadeDelta::kDone) return m_outcome;
        for (std::string& frame : m_frames) {
            delta->append(frame);
            std::string().swap(frame);
        }
        return MadeDelta::kDone;
    }

    // A worker that could not be started counts as one that failed.
    void Stop(MadeDelta why) {
        m_stopped = true;
        Finish(why);
    }

private:
    MadeDelta MakeFrame(ZSTD_CCtx* encoder, size_t frame, std::vector<uint8_t>& piece,
                        std::vector<uint8_t>& out) {
        uint64_t from = uint64_t(frame) * kDeltaFrameMax;
        size_t size = size_t(std::min<uint64_t>(m_targetSize - from, kDeltaFrameMax));
        std::string made;
        // A prefix serves one frame: every frame references the whole base anew. The frame's
        // size, told first, sizes the compressor's input buffer to the frame, not the window.
        if (ZSTD_isError(ZSTD_CCtx_reset(encoder, ZSTD_reset_session_only)) ||
            ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(encoder, size)) ||
            ZSTD_isError(ZSTD_CCtx_refPrefix(encoder, m_base, m_baseSize)))
            return MadeDelta::kFailed;
        size_t done = 0;
        for (;;) {
            size_t count = std::min(size - done, piece.size());
            if (count > 0) {
                std::lock_guard<std::mutex> reading(m_readLock);
                if (!m_read(from + done, piece.data(), count)) return MadeDelta::kReadFailed;
            }
            done += count;
            ZSTD_EndDirective mode = done == size ? ZSTD_e_end : ZSTD_e_continue;
            ZSTD_inBuffer in{piece.data(), count, 0};
            size_t left;
            do {
                ZSTD_outBuffer output{out.data(), out.size(), 0};
                left = ZSTD_compressStream2(encoder, &output, &in, mode);
                if (ZSTD_isError(left)) return MadeDelta::kFailed;
                made.append(reinterpret_cast<const char*>(out.data()), output.pos);
                if (m_stopped) return MadeDelta::kDone;  // another worker's outcome stands
                if ((m_made += output.pos) > m_how.sizeLimit) return MadeDelta::kTooLarge;
            } while (mode == ZSTD_e_end ? left != 0 : in.pos < in.size);
            m_consumed += count;
            if (mode == ZSTD_e_end) break;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_frames[frame] = std::move(made);
        return MadeDelta::kDone;
    }

    void Finish(MadeDelta outcome) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (outcome != MadeDelta::kDone && m_outcome == MadeDelta::kDone) m_outcome = outcome;
        ++m_finishedWorkers;
        m_changed.notify_all();
    }

    const uint8_t* m_base;
    size_t m_baseSize;
    uint64_t m_targetSize;
    const DeltaTargetRead& m_read;
    const DeltaMaking& m_how;
    std::mutex m_readLock;
    std::atomic<size_t> m_nextFrame{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<uint64_t> m_consumed{0};  // bytes of the target compressed
    std::atomic<uint64_t> m_made{0};      // bytes of delta made, all frames together

    std::mutex m_lock;  // guards what follows
    std::condition_variable m_changed;
    std::vector<std::string> m_frames;  // each frame's bytes, in the target's order
    unsigned m_finishedWorkers = 0;
    MadeDelta m_outcome = MadeDelta::kDone;
};

}  // namespace

MadeDelta MakeDelta(const uint8_t* base, size_t baseSize, uint64_t targetSize,
                    const DeltaTargetRead& read, std::string* delta, const DeltaMaking& how) {
    delta->clear();
    if (baseSize > kDeltaBaseMax || (targetSize >> 32) != 0) return MadeDelta::kTooLarge;
    FrameJobs jobs(base, baseSize, targetSize, read, how);
    unsigned workers = unsigned(std::max<size_t>(1, std::min<size_t>(how.workers, jobs.FrameCount())));
    std::vector<std::thread> started;
    for (unsigned k = 0; k < workers; ++k) {
        try {
            started.emplace_back([&jobs] { jobs.Work(); });
        } catch (const std::system_error&) {
            jobs.Stop(MadeDelta::kFailed);
        } catch (const std::bad_alloc&) {
            jobs.Stop(MadeDelta::kFailed);
        }
    }
    MadeDelta outcome = jobs.Wait(workers, delta);
    for (std::thread& worker : started) worker.join();
    if (outcome != MadeDelta::kDone) delta->clear();
    return outcome;
}

bool MakeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize,
               std::string* delta, int level) {
    DeltaMaking how;
    how.level = level;
    auto read = [target](uint64_t offset, uint8_t* bytes, size_t count) {
        std::memcpy(bytes, target + offset, count);
        return true;
    };
    return MakeDelta(base, baseSize, targetSize, read, delta, how) == MadeDelta::kDone;
}
