// Loading the index of a 100,000-record pack, against plain reference loaders:
//  (a) all names stored together: one bulk read of the index and of the whole name range;
//  (b) each name followed by 4 KiB of content: one positioned read per name.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"

namespace {

// With 4 KiB of content each, the spread pack is a little over 409.6 MB, so its offsets fit both
// uint32_t and the int32_t in ReferenceEntry.
constexpr uint32_t kRecords = 100000;

// At most 17 characters ("data\obj99999.bin"), or 18 with the NUL, far below the 256-byte name
// buffer in ReferenceLoad.
std::string NameOf(uint32_t i) { return "data\\obj" + std::to_string(i) + ".bin"; }

// Appends the lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Writes the pack with the names together, or each name followed by its content.
std::string MakePack(bool namesTogether) {
    std::string path = std::string(namesTogether ? "/tmp/bench_names_together.pak"
                                                 : "/tmp/bench_names_spread.pak");
    std::vector<uint8_t> file(24, 0);
    std::memcpy(file.data(), "QVR001", 6);
    std::vector<uint8_t> index;
    const uint32_t contentSize = namesTogether ? 16 : 4096;
    std::vector<uint32_t> nameAt(kRecords);
    // The first pass lays the names, and in the spread layout each name's content right behind it.
    // The second pass builds the index, and in the joined layout appends the contents after the
    // last name, so the name range there has nothing else in it.
    for (uint32_t i = 0; i < kRecords; ++i) {
        std::string name = NameOf(i);
        nameAt[i] = uint32_t(file.size());
        file.insert(file.end(), name.begin(), name.end());
        file.push_back(0);
        if (!namesTogether) file.resize(file.size() + contentSize, uint8_t(i));
    }
    for (uint32_t i = 0; i < kRecords; ++i) {
        // In the spread layout the content begins just past the name's NUL: the first name lies at
        // 24 with 13 characters, so its content is at 24 + 13 + 1 = 38.
        uint32_t dataAt = namesTogether ? uint32_t(file.size()) : nameAt[i] + uint32_t(NameOf(i).size()) + 1;
        if (namesTogether) file.resize(file.size() + contentSize, uint8_t(i));
        Put32(index, nameAt[i]);
        Put32(index, uint32_t(NameOf(i).size()) + 1);
        Put32(index, dataAt);
        Put32(index, contentSize);
        Put32(index, 0);
    }
    uint32_t indexAt = uint32_t(file.size());
    file.insert(file.end(), index.begin(), index.end());
    // The index offset and size are known only now, so they are put into the zeroed header
    // afterwards, at bytes 16 and 20.
    WriteLE32(&file[16], indexAt);
    WriteLE32(&file[20], uint32_t(index.size()));
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

// The first call builds both packs, whichever is asked for, and later calls only return the path.
// The benchmarks call it before their timed loop, so building is not measured.
const std::string& PackPath(bool namesTogether) {
    static const std::string together = MakePack(true);
    static const std::string spread = MakePack(false);
    return namesTogether ? together : spread;
}

// What the reference keeps of a record: what the loader keeps, each name in a string of its own.
struct ReferenceEntry {
    int32_t offset;
    uint32_t size;
    std::string name;
    bool nameReadable;
};

// The reference: the simplest loader for the layout at hand.
std::vector<ReferenceEntry> ReferenceLoad(const std::string& path, bool bulkNames) {
    int fd = open(path.c_str(), O_RDONLY);
    uint8_t header[24];
    if (pread(fd, header, 24, 0) != 24) std::abort();
    PackHeader h = PackHeader::Decode(header);
    std::vector<uint8_t> index(h.indexSize);
    if (pread(fd, index.data(), h.indexSize, h.indexOffset) != ssize_t(h.indexSize)) std::abort();
    uint32_t count = h.RecordCount();
    std::vector<ReferenceEntry> entries(count);
    std::vector<PackIndexRecord> records(count);
    for (uint32_t i = 0; i < count; ++i) records[i] = PackIndexRecord::Decode(&index[i * 20]);
    std::vector<uint8_t> names;
    uint32_t first = 0;
    if (bulkNames) {
        first = records.front().nameOffset;
        // The end is the last name's offset plus its length, NUL included. For this pack the range
        // is 1,788,890 bytes, fetched by a single pread.
        uint32_t end = records.back().nameOffset + records.back().nameLength;
        names.resize(end - first);
        if (pread(fd, names.data(), names.size(), first) != ssize_t(names.size())) std::abort();
    }
    char name[256];
    for (uint32_t i = 0; i < count; ++i) {
        const PackIndexRecord& r = records[i];
        const char* p;
        if (bulkNames) {
            // Offsets in the records count from the start of the file, so the start of the range
            // is taken off to index the buffer.
            p = reinterpret_cast<const char*>(&names[r.nameOffset - first]);
        } else {
            if (pread(fd, name, r.nameLength, r.nameOffset) != ssize_t(r.nameLength)) std::abort();
            p = name;
        }
        entries[i].offset = int32_t(r.dataOffset);
        entries[i].size = r.dataSize;
        // The stored length includes the NUL, and strnlen leaves it out: 14 bytes give 13
        // characters. The copy is needed because the next record overwrites the shared name
        // buffer.
        entries[i].name.assign(p, strnlen(p, r.nameLength));
        entries[i].nameReadable = true;
    }
    close(fd);
    return entries;
}

// Construction, LoadIndex and destruction are all timed, as the pack object lives for one
// iteration.
void BM_LoadIndex(benchmark::State& state, bool namesTogether) {
    const std::string& path = PackPath(namesTogether);
    for (auto _ : state) {
        CPackFile pack(path.c_str());
        pack.LoadIndex();
        // A load that gave up early would otherwise pass for a very fast one.
        if (pack.GetEntryCount() != int32_t(kRecords)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(pack);
    }
}

void BM_Reference(benchmark::State& state, bool namesTogether) {
    const std::string& path = PackPath(namesTogether);
    for (auto _ : state) {
        // The vector is freed at the end of each iteration, so the reference pays for releasing
        // its entries as well.
        std::vector<ReferenceEntry> entries = ReferenceLoad(path, namesTogether);
        benchmark::DoNotOptimize(entries);
    }
}

}  // namespace

// The function and case name form the benchmark's name, "BM_LoadIndex/names_together", which main
// passes to PrintRatio; a rename has to be made in both places.
BENCHMARK_CAPTURE(BM_LoadIndex, names_together, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reference, names_together, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadIndex, names_between_contents, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reference, names_between_contents, false)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, and has to come before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nLoading the index of a %u-record pack:\n", kRecords);
    reporter.PrintRatio("(a) names stored together", "BM_LoadIndex/names_together",
                        "BM_Reference/names_together", 1.5);
    reporter.PrintRatio("(b) each name before 4 KiB of content", "BM_LoadIndex/names_between_contents",
                        "BM_Reference/names_between_contents", 1.1);
    // Removed only after all benchmarks have run, since every iteration opens its pack again by
    // path.
    std::remove(PackPath(true).c_str());
    std::remove(PackPath(false).c_str());
    benchmark::Shutdown();
    return 0;
}
