#include "engine/file_digest.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"

namespace {

// Two blocks handed between the reader and the hasher: block k lives in slot k % 2.
class BlockPipe {
  public:
    // The blocks are the hashing thread's content chunks, which outlive the reader.
    BlockPipe(int64_t offset, int64_t length, uint8_t* first, uint8_t* second) : m_offset(offset), m_length(length) {
        m_slots[0].bytes = first;
        m_slots[1].bytes = second;
    }

    uint32_t BlockSize(int64_t block) const {
        return uint32_t(std::min<int64_t>(kDigestBlock, m_length - block * kDigestBlock));
    }
    int64_t Blocks() const { return (m_length + kDigestBlock - 1) / kDigestBlock; }

    // The reader's side: false once the hasher has quit.
    bool Fill(CFileHandle& file, int64_t block) {
        Slot& slot = m_slots[block % 2];
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_quit || !slot.full; });
            if (m_quit) return false;
        }
        uint32_t wanted = BlockSize(block);
        uint32_t got = file.ReadAt(m_offset + block * kDigestBlock, slot.bytes, wanted);
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.count = got;
        slot.full = true;
        m_changed.notify_all();
        return got == wanted;
    }

    // The hasher's side: the block once read, or null when it read short.
    const uint8_t* Take(int64_t block, uint32_t* count) {
        Slot& slot = m_slots[block % 2];
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return slot.full; });
        *count = slot.count;
        return slot.count == BlockSize(block) ? slot.bytes : nullptr;
    }
    void Release(int64_t block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[block % 2].full = false;
        m_changed.notify_all();
    }
    void Quit() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_changed.notify_all();
    }

  private:
    struct Slot {
        uint8_t* bytes = nullptr;
        uint32_t count = 0;
        bool full = false;
    };
    const int64_t m_offset;
    const int64_t m_length;
    Slot m_slots[2];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
};

static_assert(kDigestBlock <= kContentChunk, "a block fits in a content chunk");

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Feeds the whole digest and every range that a block overlaps, block after block in file
// order: a range is begun when the first of its bytes comes and finished with its last.
class Hashers {
  public:
    explicit Hashers(std::vector<RangeDigest>* ranges) : m_ranges(ranges) {
        if (!ranges) return;
        for (size_t i = 0; i < ranges->size(); ++i) m_order.push_back(i);
        std::sort(m_order.begin(), m_order.end(),
                  [&](size_t a, size_t b) { return (*ranges)[a].offset < (*ranges)[b].offset; });
    }

    bool Feed(int64_t at, const uint8_t* bytes, uint32_t count) {
        if (!m_whole.Update(bytes, count)) return false;
        if (!m_ranges) return true;
        int64_t end = at + count;
        while (m_next < m_order.size() && (*m_ranges)[m_order[m_next]].offset < end) {
            m_active.push_back(Active{m_order[m_next++], std::make_unique<Sha256>()});
        }
        for (size_t k = 0; k < m_active.size();) {
            RangeDigest& range = (*m_ranges)[m_active[k].index];
            int64_t from = std::max(at, range.offset), to = std::min(end, range.offset + range.size);
            if (to > from && !m_active[k].sha->Update(bytes + (from - at), size_t(to - from))) return false;
            if (range.offset + range.size > end) {
                ++k;
                continue;
            }
            if (!m_active[k].sha->Finish(range.sha256)) return false;
            m_active.erase(m_active.begin() + long(k));
        }
        return true;
    }

    // Ranges of no bytes, and those that start at the end, get their digests here; a range
    // still open has bytes past the end.
    bool Finish(int64_t length, uint8_t digest[32]) {
        if (m_ranges) {
            while (m_next < m_order.size()) {
                RangeDigest& range = (*m_ranges)[m_order[m_next++]];
                if (range.offset > length || range.size != 0) return false;
                Sha256 empty;
                if (!empty.Finish(range.sha256)) return false;
            }
            for (Active& open : m_active) {
                RangeDigest& range = (*m_ranges)[open.index];
                if (range.size != 0) return false;
                if (!open.sha->Finish(range.sha256)) return false;
            }
        }
        return m_whole.Finish(digest);
    }

  private:
    struct Active {
        size_t index;
        std::unique_ptr<Sha256> sha;
    };
    Sha256 m_whole;
    std::vector<RangeDigest>* m_ranges;
    std::vector<size_t> m_order;  // the ranges by offset
    size_t m_next = 0;
    std::vector<Active> m_active;
};

// The SHA-256 of length bytes at offset, and of the ranges (offsets in the file) within them.
bool DigestOfRange(CFileHandle& file, int64_t offset, int64_t length, uint8_t digest[32],
                   const std::atomic<bool>* stop, std::vector<RangeDigest>* ranges = nullptr,
                   std::atomic<uint64_t>* hashed = nullptr,
                   const std::function<void(double part)>& hashedPart = nullptr) {
    uint8_t* first = ContentChunk(0);
    uint8_t* second = ContentChunk(1);
    if (!first || !second) return false;
    Hashers sha(ranges);
    if (length <= kDigestBlock) {
        // One block: nothing to read ahead of.
        return file.ReadAt(offset, first, uint32_t(length)) == length && !Stopped(stop) &&
               sha.Feed(offset, first, uint32_t(length)) && sha.Finish(offset + length, digest);
    }
    BlockPipe pipe(offset, length, first, second);
    const int64_t blocks = pipe.Blocks();
    std::thread reader([&] {
        for (int64_t block = 0; block < blocks; ++block) {
            if (!pipe.Fill(file, block)) return;
        }
    });
    bool ok = true;
    for (int64_t block = 0; block < blocks && ok; ++block) {
        uint32_t count = 0;
        const uint8_t* bytes = pipe.Take(block, &count);
        ok = bytes && !Stopped(stop) && sha.Feed(offset + block * kDigestBlock, bytes, count);
        if (hashed) *hashed += count;
        if (hashedPart) hashedPart(double(block + 1) / double(blocks));
        pipe.Release(block);
    }
    pipe.Quit();
    reader.join();
    return ok && sha.Finish(offset + length, digest);
}

}  // namespace

bool DigestOfFile(CFileHandle& file, uint64_t* size, uint8_t digest[32],
                  const std::atomic<bool>* stop, std::vector<RangeDigest>* ranges, std::atomic<uint64_t>* hashed) {
    int64_t length = file.GetLength();
    if (length < 0 || !DigestOfRange(file, 0, length, digest, stop, ranges, hashed)) return false;
    *size = uint64_t(length);
    return true;
}

bool DigestOfContent(const ContentRef& content, uint8_t digest[32], const std::function<void(double part)>& hashedPart) {
    return content.file &&
           DigestOfRange(*content.file, content.offset, content.size, digest, nullptr, nullptr, nullptr, hashedPart);
}
