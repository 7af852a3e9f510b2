// Compacting a 1 GiB pack of which half the bytes are dead (each 512 KiB entry followed by an
// old 512 KiB content no record points at), against a plain copy of its live bytes into a new
// file with one flush; and the compaction's peak memory above its process's baseline, run in a
// process of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack/pack_compact.h"
#include "pack/pack_format.h"

namespace fs = std::filesystem;

namespace {

// 1024 entries of 512 KiB live and 512 KiB dead content make 1 GiB, so every offset still fits the
// 32-bit fields of the format.
constexpr uint32_t kEntries = 1024;
constexpr uint32_t kEntrySize = 512u << 10;
constexpr double kTimeTarget = 1.3;
constexpr double kMemoryTargetMiB = 32;
const fs::path kRoot = fs::temp_directory_path() / "pack_compact_bench";

// A byte range of the pack that a compacted copy has to keep.
struct Live {
    uint32_t offset;
    uint32_t size;
};

// Writes the pack front to back and returns its live ranges in ascending order, so PlainCopy reads
// forward only. For entry 0 the name "entry0" with its NUL lies at 24, the content at 31 and the
// dead copy at 524319; entry 1 starts at 1048607. The stream closes on return, so the file is
// complete before anything is measured.
std::vector<Live> Lay(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string file(24, '\0');
    std::memcpy(&file[0], "QVR001", 6);
    // Only holds the place: the index offset is not known until all entries are written, so the
    // real header goes over these bytes at the end.
    out.write(file.data(), 24);
    uint64_t at = 24;
    std::vector<uint8_t> index(size_t{kEntries} * kPackIndexRecordSize);
    std::vector<char> content(kEntrySize);
    std::vector<Live> live;
    for (uint32_t i = 0; i < kEntries; ++i) {
        std::string name = "entry" + std::to_string(i);
        out.write(name.c_str(), std::streamsize(name.size() + 1));
        uint32_t nameAt = uint32_t(at);
        at += name.size() + 1;
        std::memset(content.data(), 'a' + int(i % 26), content.size());
        out.write(content.data(), kEntrySize);
        // Here the running position has already passed the name, so it is the content's offset,
        // while nameAt still holds the name's.
        PackIndexRecord{nameAt, uint32_t(name.size() + 1), uint32_t(at), kEntrySize, 0}.Encode(
            &index[i * 20]);
        live.push_back(Live{nameAt, uint32_t(name.size() + 1)});
        live.push_back(Live{uint32_t(at), kEntrySize});
        at += kEntrySize;
        out.write(content.data(), kEntrySize);  // dead: an old content
        at += kEntrySize;
    }
    out.write(reinterpret_cast<char*>(index.data()), std::streamsize(index.size()));
    // The index is live too. The header is not listed, since PlainCopy writes 24 bytes for it
    // itself.
    live.push_back(Live{uint32_t(at), uint32_t(index.size())});
    uint8_t header[24] = {};
    std::memcpy(header, "QVR001", 6);
    // Decoding the signature and zeros first fills the header's other fields, so that only the two
    // index fields need setting before it is encoded again.
    PackHeader h = PackHeader::Decode(header);
    h.indexOffset = uint32_t(at);
    h.indexSize = uint32_t(index.size());
    h.Encode(header);
    out.seekp(0);
    out.write(reinterpret_cast<char*>(header), 24);
    return live;
}

// Reads one figure of this process by its line prefix, colon included; -1 if there is no such
// line.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reference: the live bytes read in place and written one after another, 1 MiB at a time.
double PlainCopy(const fs::path& from, const fs::path& to, const std::vector<Live>& live) {
    auto start = std::chrono::steady_clock::now();
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> chunk(1u << 20);
    // 24 zero bytes take the header's place, so the reference writes as many bytes as the live
    // data needs.
    bool ok = in >= 0 && out >= 0 && write(out, chunk.data(), 24) == 24;
    for (const Live& l : live) {
        // The first failure clears ok, which ends this loop and skips the ranges that remain; the
        // result is then -1. With 512 KiB contents each range fits one chunk, and a longer one
        // would be split.
        for (uint32_t done = 0; ok && done < l.size;) {
            uint32_t n = std::min<uint32_t>(l.size - done, uint32_t(chunk.size()));
            ok = pread(in, chunk.data(), n, l.offset + done) == ssize_t(n) &&
                 write(out, chunk.data(), n) == ssize_t(n);
            done += n;
        }
    }
    // The flush belongs to the measured time, so the figure covers getting the bytes to the disk
    // and not just into the page cache.
    ok = ok && fsync(out) == 0;
    close(in);
    close(out);
    return ok ? Seconds(start) : -1;
}

// The child: one compaction in a fresh process; prints its time and peak memory above start.
int Child() {
    long baseline = StatusKiB("VmRSS:");
    // The clock starts inside the child, so fork, exec and program start are not part of the
    // compaction's time.
    auto start = std::chrono::steady_clock::now();
    bool ok = CompactPack((kRoot / "game.pak").string(), (kRoot / "small.pak").string(), nullptr);
    double seconds = Seconds(start);
    std::printf("%d %f %ld\n", ok ? 1 : 0, seconds, StatusKiB("VmHWM:") - baseline);
    return 0;
}

bool Compact(const char* self, double* seconds, double* mib) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        execl(self, self, "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end left open the read could not reach end of file after a child that printed
    // nothing, and would block.
    close(pipeFds[1]);
    char text[128] = {};
    ssize_t got = read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    int ok = 0;
    long kib = 0;
    if (got <= 0 || std::sscanf(text, "%d %lf %ld", &ok, seconds, &kib) != 3 || !ok) return false;
    *mib = kib / 1024.0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The child has to leave before remove_all below, which would delete the pack its parent laid
    // for it.
    if (argc == 2 && std::string(argv[1]) == "--child") return Child();
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    std::vector<Live> live = Lay(kRoot / "game.pak");
    // Times keep the best of three rounds, starting from 1e9 so that the first round replaces it,
    // while memory keeps the worst.
    double best = 1e9, bestReference = 1e9, peak = 0;
    for (int round = 0; round < 3; ++round) {
        double seconds = 0, mib = 0;
        sync();  // neither measurement waits for the other's (or the laying's) writes to the disk
        if (!Compact(argv[0], &seconds, &mib)) {
            std::printf("compaction failed\n");
            return 1;
        }
        best = std::min(best, seconds);
        peak = std::max(peak, mib);
        sync();
        bestReference =
            std::min(bestReference, PlainCopy(kRoot / "game.pak", kRoot / "copy.bin", live));
    }
    // Taken before the folder is removed, since small.pak goes with it.
    uint64_t compacted = fs::file_size(kRoot / "small.pak");
    fs::remove_all(kRoot);
    double ratio = best / bestReference;
    std::printf("\nCompacting a 1 GiB pack, half of it dead (into %.1f MiB):\n",
                compacted / 1048576.0);
    std::printf("%-40s %8.3f s  reference %.3f s  ratio %.2f  target %.1f%s\n",
                "compaction against a copy of live bytes", best, bestReference, ratio, kTimeTarget,
                ratio <= kTimeTarget ? "" : "  OVER TARGET");
    std::printf("%-40s %8.1f MiB  target %.0f MiB or less%s\n", "peak memory above baseline", peak,
                kMemoryTargetMiB, peak <= kMemoryTargetMiB ? "" : "  OVER TARGET");
    return 0;
}
