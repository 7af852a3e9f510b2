#include "delta/delta.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "fileio/mapped_range.h"
#include "platform/last_error.h"
#include "tests/support/test_files.h"

namespace {

// Bytes that do not compress on their own, so that a small delta can only come from the base.
Bytes Noise(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(to));
}

std::string Delta(const Bytes& base, const Bytes& target, int level = kDeltaLevel) {
    std::string delta;
    EXPECT_TRUE(MakeDelta(base.data(), base.size(), target.data(), target.size(), &delta, level));
    return delta;
}

const uint8_t* Data(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// One rebuild from memory: its status, what reached the output, the largest piece.
struct Rebuilt {
    DeltaStatus status;
    Bytes content;
    size_t largestPiece = 0;
};

Rebuilt Apply(const Bytes& base, const std::string& delta, uint32_t contentSize) {
    Rebuilt rebuilt{DeltaStatus::kDone, {}};
    rebuilt.status =
        ApplyDelta(base.data(), base.size(), Data(delta), delta.size(), contentSize,
                   [&](const uint8_t* bytes, size_t count) {
                       rebuilt.content.insert(rebuilt.content.end(), bytes, bytes + count);
                       rebuilt.largestPiece = std::max(rebuilt.largestPiece, count);
                       return true;
                   });
    EXPECT_LE(rebuilt.content.size(), contentSize) << "more output than the content size";
    return rebuilt;
}

bool RebuiltTarget(const Rebuilt& rebuilt, const Bytes& target) {
    return rebuilt.status == DeltaStatus::kDone && rebuilt.content == target;
}

// The zstd frames of a delta, as libzstd itself walks them: each one's content size.
std::vector<unsigned long long> FrameSizes(const std::string& delta) {
    std::vector<unsigned long long> sizes;
    for (size_t at = 0; at < delta.size();) {
        size_t frame = ZSTD_findFrameCompressedSize(delta.data() + at, delta.size() - at);
        if (ZSTD_isError(frame)) return {};
        sizes.push_back(ZSTD_getFrameContentSize(delta.data() + at, delta.size() - at));
        at += frame;
    }
    return sizes;
}

// A frame of content made by libzstd with no base, with or without the header fields that
// every frame of a delta has.
std::string PlainFrame(const Bytes& content, bool contentSize, bool checksum) {
    ZSTD_CCtx* encoder = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t written =
        ZSTD_compress2(encoder, &frame[0], frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(encoder);
    EXPECT_FALSE(ZSTD_isError(written));
    frame.resize(written);
    return frame;
}

// A frame laid out by hand (RFC 8878, 3.1.1): no single segment, so it carries a window
// descriptor asking for 2^windowLog bytes; a 4-byte content size; the content in raw blocks of
// at most 128 KiB; then the content's checksum, which depends on the content alone and is
// taken from a frame that libzstd made of it.
std::string FrameWithWindow(const Bytes& content, unsigned windowLog) {
    std::string madeByZstd = PlainFrame(content, true, true);
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += char(0x80 | 0x04);            // content size in 4 bytes, checksum, no dictionary
    frame += char((windowLog - 10) << 3);  // exponent, mantissa 0
    for (int shift = 0; shift < 32; shift += 8) frame += char(content.size() >> shift);
    for (size_t at = 0; at < content.size();) {
        size_t size = std::min<size_t>(content.size() - at, 128 << 10);
        uint32_t header = uint32_t(size) << 3 | (at + size == content.size() ? 1 : 0);  // raw
        for (int shift = 0; shift < 24; shift += 8) frame += char(header >> shift);
        frame.append(content.begin() + long(at), content.begin() + long(at + size));
        at += size;
    }
    frame += madeByZstd.substr(madeByZstd.size() - 4);
    return frame;
}

const Bytes kBase = Noise(256 << 10, 1);

TEST(Delta, RoundTripsEditedBasesInFewBytes) {
    const Bytes inserted = Noise(1000, 2);
    struct Case {
        const char* name;
        Bytes base;
        Bytes target;
        size_t deltaAtMost;  // 0: content the base does not hold, no bound
    };
    const Case cases[] = {
        {"inserted", kBase,
         Cat({Slice(kBase, 0, 100000), inserted, Slice(kBase, 100000, kBase.size())}),
         inserted.size() + 200},
        {"deleted", kBase, Cat({Slice(kBase, 0, 100000), Slice(kBase, 110000, kBase.size())}), 200},
        {"moved", kBase,
         Cat({Slice(kBase, 150000, 200000), Slice(kBase, 0, 150000),
              Slice(kBase, 200000, kBase.size())}),
         200},
        {"equal", kBase, kBase, 100},
        {"empty base", {}, Noise(64 << 10, 3), 0},
        {"empty target", kBase, {}, 100},
        {"both empty", {}, {}, 100},
    };
    for (const Case& c : cases) {
        std::string delta = Delta(c.base, c.target);
        if (c.deltaAtMost != 0) {
            EXPECT_LE(delta.size(), c.deltaAtMost) << c.name;
        }
        EXPECT_EQ(FrameSizes(delta), std::vector<unsigned long long>{c.target.size()}) << c.name;
        EXPECT_TRUE(RebuiltTarget(Apply(c.base, delta, uint32_t(c.target.size())), c.target))
            << c.name;
    }
}

TEST(Delta, ContentPastOneFrameIsSplitAndStreamedInSmallPieces) {
    // The base eighteen times over, each copy with a few bytes of its own.
    const Bytes base = Noise(1 << 20, 4);
    Bytes target;
    for (int copy = 0; copy < 18; ++copy) {
        Bytes marked = base;
        marked[size_t(copy) * 4099] ^= 0x5A;
        target.insert(target.end(), marked.begin(), marked.end());
    }
    std::string delta = Delta(base, target, 1);
    EXPECT_EQ(FrameSizes(delta),
              (std::vector<unsigned long long>{kDeltaFrameMax, target.size() - kDeltaFrameMax}));
    EXPECT_LT(delta.size(), target.size() / 100);
    Rebuilt rebuilt = Apply(base, delta, uint32_t(target.size()));
    EXPECT_TRUE(RebuiltTarget(rebuilt, target));
    EXPECT_LE(rebuilt.largestPiece, ZSTD_DStreamOutSize());
}

// The window that each frame of a delta asks for, read from its header (RFC 8878, 3.1.1.1.2):
// a frame of a single segment asks for its content size, any other for its window descriptor's.
std::vector<unsigned long long> FrameWindows(const std::string& delta) {
    std::vector<unsigned long long> windows;
    for (size_t at = 0; at < delta.size();) {
        size_t frame = ZSTD_findFrameCompressedSize(delta.data() + at, delta.size() - at);
        if (ZSTD_isError(frame)) return {};
        uint8_t descriptor = uint8_t(delta[at + 4]);
        if (descriptor & 0x20) {
            windows.push_back(ZSTD_getFrameContentSize(delta.data() + at, frame));
        } else {
            uint8_t window = uint8_t(delta[at + 5]);
            unsigned long long windowBase = 1ull << (10 + (window >> 3));
            windows.push_back(windowBase + windowBase / 8 * (window & 7));
        }
        at += frame;
    }
    return windows;
}

// The delta that several workers make of a target read in pieces, as make does.
struct Made {
    MadeDelta outcome;
    std::string delta;
    std::vector<uint64_t> told;  // what the progress was told, in order
};

Made MakeFromPieces(const Bytes& base, const Bytes& target, unsigned workers,
                    uint64_t sizeLimit = UINT64_MAX, uint64_t failReadAt = UINT64_MAX) {
    Made made;
    DeltaMaking how;
    how.workers = workers;
    how.sizeLimit = sizeLimit;
    how.progress = [&made](uint64_t done) { made.told.push_back(done); };
    auto read = [&](uint64_t offset, uint8_t* bytes, size_t count) {
        if (offset + count > failReadAt) return false;
        std::copy(target.begin() + long(offset), target.begin() + long(offset + count), bytes);
        return true;
    };
    made.outcome = MakeDelta(base.data(), base.size(), target.size(), read, &made.delta, how);
    return made;
}

TEST(Delta, ABaseLargerThanAFrameServesEveryFrameOfTheTargetWithinTheDecodersWindow) {
    // The new content: the base with a few bytes changed, then the base's first MiB again. The
    // second frame finds its content more than a frame back in the base, beyond the level's own
    // match finder: only long-distance matching over a window of the whole base finds it.
    const Bytes base = Noise(kDeltaFrameMax + 4096, 21);
    Bytes target = Cat({base, Slice(base, 0, 1 << 20)});
    for (size_t at = 0; at < base.size(); at += 3u << 20) target[at] ^= 0x5A;
    Made made = MakeFromPieces(base, target, 2);
    ASSERT_EQ(made.outcome, MadeDelta::kDone);
    EXPECT_EQ(FrameSizes(made.delta),
              (std::vector<unsigned long long>{kDeltaFrameMax, target.size() - kDeltaFrameMax}));
    for (unsigned long long window : FrameWindows(made.delta))
        EXPECT_LE(window, 1ull << DeltaWindowLog(base.size()));
    EXPECT_LT(made.delta.size(), 64u << 10);
    EXPECT_TRUE(RebuiltTarget(Apply(base, made.delta, uint32_t(target.size())), target));
    ASSERT_FALSE(made.told.empty());
    EXPECT_TRUE(std::is_sorted(made.told.begin(), made.told.end()));
    EXPECT_EQ(made.told.back(), target.size());
}

TEST(Delta, MakingStopsAtTheSizeLimitOrAFailedReadAndLeavesNoDelta) {
    const Bytes base = Noise(1 << 20, 22);
    const Bytes target = Noise(kDeltaFrameMax + (1 << 20), 23);  // nothing of the base: no gain
    struct Case {
        const char* name;
        uint64_t sizeLimit;
        uint64_t failReadAt;
        MadeDelta outcome;
    };
    for (const Case& c : {Case{"past the limit", 512 << 10, UINT64_MAX, MadeDelta::kTooLarge},
                          Case{"a read fails", UINT64_MAX, kDeltaFrameMax + 5, MadeDelta::kReadFailed}}) {
        Made made = MakeFromPieces(base, target, 2, c.sizeLimit, c.failReadAt);
        EXPECT_EQ(made.outcome, c.outcome) << c.name;
        EXPECT_TRUE(made.delta.empty()) << c.name;
    }
}

TEST(Delta, RebuildsFromRangesOfFiles) {
    // The base and the delta as pack entries are: ranges inside larger files, the base at an
    // offset that no page or mapping granularity divides.
    TempDir dir;
    const Bytes target =
        Cat({Slice(kBase, 0, 5000), Noise(300, 5), Slice(kBase, 5000, kBase.size())});
    std::string delta = Delta(kBase, target);
    const Bytes lead = Noise(70001, 6), tail = Noise(999, 7);
    WriteFileBytes(dir.Path("base.pak"), Cat({lead, kBase, tail}));
    WriteFileBytes(dir.Path("delta.pak"), Cat({tail, Bytes(delta.begin(), delta.end()), lead}));
    CFileHandle baseFile, deltaFile;
    ASSERT_TRUE(baseFile.OpenRead(dir.Path("base.pak").c_str()));
    ASSERT_TRUE(deltaFile.OpenRead(dir.Path("delta.pak").c_str()));
    ContentRef base{&baseFile, int64_t(lead.size()), uint32_t(kBase.size())};
    ContentRef deltaRange{&deltaFile, int64_t(tail.size()), uint32_t(delta.size())};

    Bytes content;
    auto collect = [&](const uint8_t* bytes, size_t count) {
        content.insert(content.end(), bytes, bytes + count);
        return true;
    };
    EXPECT_EQ(ApplyDelta(base, deltaRange, uint32_t(target.size()), collect), DeltaStatus::kDone);
    EXPECT_EQ(content, target);

    // An empty base is an empty range: nothing to map.
    const Bytes fresh = Noise(5000, 8);
    std::string fromNothing = Delta({}, fresh);
    WriteFileBytes(dir.Path("fresh.delta"), Bytes(fromNothing.begin(), fromNothing.end()));
    CFileHandle freshFile;
    ASSERT_TRUE(freshFile.OpenRead(dir.Path("fresh.delta").c_str()));
    content.clear();
    EXPECT_EQ(ApplyDelta(ContentRef{&baseFile, 0, 0},
                         ContentRef{&freshFile, 0, uint32_t(fromNothing.size())},
                         uint32_t(fresh.size()), collect),
              DeltaStatus::kDone);
    EXPECT_EQ(content, fresh);

    // A delta range that passes its file's end is a read that falls short; a base range that
    // does is not mapped.
    ContentRef cut{&deltaFile, deltaFile.GetLength() - int64_t(delta.size()) + 1,
                   uint32_t(delta.size())};
    EXPECT_EQ(ApplyDelta(base, cut, uint32_t(target.size()), collect), DeltaStatus::kReadFailed);
    ContentRef pastEnd{&baseFile, int64_t(lead.size() + tail.size()) + 1, uint32_t(kBase.size())};
    EXPECT_EQ(ApplyDelta(pastEnd, deltaRange, uint32_t(target.size()), collect),
              DeltaStatus::kReadFailed);
}

TEST(Delta, AFailingOutputStopsTheRebuild) {
    std::string delta = Delta({}, Noise(1 << 20, 9));
    int calls = 0;
    EXPECT_EQ(ApplyDelta(nullptr, 0, Data(delta), delta.size(), 1 << 20,
                         [&](const uint8_t*, size_t) { return ++calls < 2; }),
              DeltaStatus::kWriteFailed);
    EXPECT_EQ(calls, 2);
}

TEST(Delta, EveryFlippedByteIsRefusedOrChangesNothing) {
    const Bytes base = Noise(4096, 10);
    const Bytes target = Cat({Slice(base, 0, 1000), Noise(50, 11), Slice(base, 1200, base.size())});
    const std::string delta = Delta(base, target);
    // The frame checksum covers the content: a flip either is refused or decodes to the same
    // content (a bit the decoder does not use), never to other content. Nearly all are refused.
    size_t refused = 0, flips = 0;
    for (size_t at = 0; at < delta.size(); ++at) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x10), uint8_t(0x80)}) {
            std::string damaged = delta;
            damaged[at] = char(damaged[at] ^ flip);
            Rebuilt rebuilt = Apply(base, damaged, uint32_t(target.size()));
            ++flips;
            if (rebuilt.status == DeltaStatus::kDamaged) {
                ++refused;
            } else {
                EXPECT_TRUE(RebuiltTarget(rebuilt, target)) << "byte " << at << " ^ " << int(flip);
            }
        }
    }
    EXPECT_GE(refused * 100, flips * 95);
}

TEST(Delta, CutOrLengthenedDeltasAndWrongSizesAreRefused) {
    const Bytes target =
        Cat({Slice(kBase, 0, 70000), Noise(200, 12), Slice(kBase, 70000, kBase.size())});
    const std::string delta = Delta(kBase, target);
    const uint32_t size = uint32_t(target.size());
    for (size_t cut = 0; cut < delta.size(); ++cut)
        EXPECT_EQ(Apply(kBase, delta.substr(0, cut), size).status, DeltaStatus::kDamaged)
            << "cut at " << cut;
    struct Case {
        const char* name;
        std::string delta;
        uint32_t contentSize;
    };
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x04\0\0\0abcd", 12);
    const Case cases[] = {
        {"a byte after the last frame", delta + '\0', size},
        {"the delta twice", delta + delta, size},
        {"a skippable frame first", skippable + delta, size},
        {"a skippable frame last", delta + skippable, size},
        {"content one byte longer than expected", delta, size - 1},
        {"content one byte shorter than expected", delta, size + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(kBase, c.delta, c.contentSize).status, DeltaStatus::kDamaged) << c.name;
    EXPECT_TRUE(RebuiltTarget(Apply(kBase, delta, size), target));
}

TEST(Delta, FramesWithoutTheDeltaFormsHeaderFieldsAreRefused) {
    const Bytes content = Noise(3000, 13);
    struct Case {
        const char* name;
        std::string frame;
        bool accepted;
    };
    const Case cases[] = {
        {"content size and checksum", PlainFrame(content, true, true), true},
        {"no content size", PlainFrame(content, false, true), false},
        {"no checksum", PlainFrame(content, true, false), false},
    };
    for (const Case& c : cases) {
        Rebuilt rebuilt = Apply(kBase, c.frame, uint32_t(content.size()));
        EXPECT_EQ(RebuiltTarget(rebuilt, content), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(rebuilt.status, DeltaStatus::kDamaged) << c.name;
        }
    }
}

TEST(Delta, AFrameOrAWindowPastTheBoundsIsRefusedBeforeAnyOutput) {
    // The largest frame is taken, one byte more is not: a frame's size is what the decoder
    // holds in memory.
    const Bytes largest(kDeltaFrameMax, 'z'), tooLarge(kDeltaFrameMax + 1, 'z');
    EXPECT_TRUE(
        RebuiltTarget(Apply(kBase, PlainFrame(largest, true, true), kDeltaFrameMax), largest));
    Rebuilt refused = Apply(kBase, PlainFrame(tooLarge, true, true), kDeltaFrameMax + 1);
    EXPECT_EQ(refused.status, DeltaStatus::kDamaged);
    EXPECT_TRUE(refused.content.empty());

    // A frame that streams (more content than one output piece) may ask for the window that
    // the base needs and no more.
    const Bytes content = Noise(200 << 10, 14);
    const uint32_t size = uint32_t(content.size());
    const unsigned window = DeltaWindowLog(kBase.size());
    EXPECT_TRUE(RebuiltTarget(Apply(kBase, FrameWithWindow(content, window), size), content));
    Rebuilt wide = Apply(kBase, FrameWithWindow(content, window + 1), size);
    EXPECT_EQ(wide.status, DeltaStatus::kDamaged);
    EXPECT_TRUE(wide.content.empty());
}

TEST(Delta, WindowHoldsTheBaseAndAFrame) {
    struct Case {
        uint64_t baseSize;
        unsigned windowLog;
    };
    // 2^24 is one frame (16 MiB) alone.
    for (const Case& c : {Case{0, 24}, Case{1, 25}, Case{16u << 20, 25}, Case{(16u << 20) + 1, 26},
                          Case{256u << 20, 29}, Case{kDeltaBaseMax, 30}}) {
        EXPECT_EQ(DeltaWindowLog(c.baseSize), c.windowLog) << c.baseSize;
    }
}

TEST(Delta, AnotherBaseFailsOrMakesOtherBytes) {
    const Bytes target =
        Cat({Slice(kBase, 0, 120000), Noise(100, 15), Slice(kBase, 120000, kBase.size())});
    const std::string delta = Delta(kBase, target);
    Bytes oneByte = kBase;
    oneByte[60000] ^= 1;
    struct Case {
        const char* name;
        Bytes base;
    };
    const Case cases[] = {
        {"one byte differs", oneByte},
        // A match reaches back from the end of the base: a base cut or lengthened at its end
        // moves every byte the delta reads (one cut at its start would move only the first).
        {"a byte shorter at the end", Slice(kBase, 0, kBase.size() - 1)},
        {"a byte longer at the end", Cat({kBase, Bytes{0}})},
        {"empty", {}},
        {"other bytes", Noise(kBase.size(), 16)},
    };
    for (const Case& c : cases) {
        Rebuilt rebuilt = Apply(c.base, delta, uint32_t(target.size()));
        EXPECT_FALSE(RebuiltTarget(rebuilt, target)) << c.name;
    }
    EXPECT_TRUE(RebuiltTarget(Apply(kBase, delta, uint32_t(target.size())), target));
}

TEST(MappedRange, MapsExactlyTheRangeOfTheFile) {
    TempDir dir;
    const Bytes bytes = Noise(200000, 17);
    WriteFileBytes(dir.Path("data.bin"), bytes);
    CFileHandle file;
    ASSERT_TRUE(file.OpenRead(dir.Path("data.bin").c_str()));
    struct Case {
        int64_t offset;
        uint32_t size;
    };
    for (const Case& c :
         {Case{0, 200000}, Case{65537, 1}, Case{70001, 129999}, Case{4095, 2}, Case{200000, 0}}) {
        MappedRange view;
        ASSERT_TRUE(view.Map(ContentRef{&file, c.offset, c.size})) << c.offset;
        ASSERT_EQ(view.Size(), c.size);
        EXPECT_TRUE(std::equal(view.Bytes(), view.Bytes() + c.size, bytes.begin() + c.offset))
            << c.offset;
    }
    for (const Case& c : {Case{0, 200001}, Case{199999, 2}, Case{200001, 0}, Case{-1, 1}}) {
        MappedRange view;
        SetLastSystemError(0);
        EXPECT_FALSE(view.Map(ContentRef{&file, c.offset, c.size})) << c.offset;
        EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_INVALID_PARAMETER)) << c.offset;
    }
}

}  // namespace
