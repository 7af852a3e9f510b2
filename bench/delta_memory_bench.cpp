// Deltas in bounded memory: the private (anonymous) memory that rebuilding a file from a delta
// against a 256 MiB base takes, in a process of its own, above that process's baseline. The
// base is mapped, so its pages are the file's and count as RssFile, not as RssAnon; the peak of
// RssAnon is sampled at every piece of output, which is where the decoder's buffers are full.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delta/delta.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBaseSize = 256u << 20;
constexpr double kMemoryTargetMiB = 32;
// The decoder's memory depends on the frames, not on the level they were made at; a fast level
// keeps the bench short (level 19 indexes the whole base again for every 16 MiB frame).
constexpr int kBenchLevel = 3;
const fs::path kRoot = fs::temp_directory_path() / "delta_memory_bench";

std::vector<uint8_t> Noise(size_t size, uint64_t seed) {
    std::vector<uint8_t> bytes(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
    return bytes;
}

// The base with 1 MiB of new bytes inserted, 1 MiB deleted and 8 MiB moved to the end.
std::vector<uint8_t> Edited(const std::vector<uint8_t>& base) {
    auto at = [&](size_t offset) { return base.begin() + long(offset); };
    std::vector<uint8_t> target(base.begin(), at(60u << 20));
    std::vector<uint8_t> inserted = Noise(1u << 20, 2);
    target.insert(target.end(), inserted.begin(), inserted.end());
    target.insert(target.end(), at(60u << 20), at(100u << 20));
    target.insert(target.end(), at(101u << 20), at(180u << 20));
    target.insert(target.end(), at(188u << 20), base.end());
    target.insert(target.end(), at(180u << 20), at(188u << 20));
    return target;
}

void WriteFile(const fs::path& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), std::streamsize(size));
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// The child: one rebuild from the files, as the program makes it, its output written to a file.
// Prints the status, the peak RssAnon above the baseline and the peak RssFile (KiB).
int Child(const char* basePath, const char* deltaPath, const char* outPath, uint32_t contentSize) {
    CFileHandle base, delta;
    int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!base.OpenRead(basePath) || !delta.OpenRead(deltaPath) || out < 0) return 1;
    ContentRef baseRange{&base, 0, uint32_t(base.GetLength())};
    ContentRef deltaRange{&delta, 0, uint32_t(delta.GetLength())};
    long baseline = StatusKiB("RssAnon:");
    long peakAnon = baseline, peakFile = 0;
    DeltaStatus status =
        ApplyDelta(baseRange, deltaRange, contentSize, [&](const uint8_t* bytes, size_t count) {
            peakAnon = std::max(peakAnon, StatusKiB("RssAnon:"));
            peakFile = std::max(peakFile, StatusKiB("RssFile:"));
            return write(out, bytes, count) == ssize_t(count);
        });
    close(out);
    std::printf("%d %ld %ld\n", int(status), peakAnon - baseline, peakFile);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child")
        return Child(argv[2], argv[3], argv[4], uint32_t(std::stoul(argv[5])));

    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    std::string delta;
    uint32_t contentSize;
    double makeSeconds;
    {
        std::vector<uint8_t> base = Noise(kBaseSize, 1);
        std::vector<uint8_t> target = Edited(base);
        contentSize = uint32_t(target.size());
        WriteFile(kRoot / "base.bin", base.data(), base.size());
        WriteFile(kRoot / "target.bin", target.data(), target.size());
        auto start = std::chrono::steady_clock::now();
        if (!MakeDelta(base.data(), base.size(), target.data(), target.size(), &delta,
                       kBenchLevel)) {
            std::printf("delta memory: MakeDelta failed\n");
            return 1;
        }
        makeSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        WriteFile(kRoot / "delta.bin", delta.data(), delta.size());
    }

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        std::string size = std::to_string(contentSize);
        execl(argv[0], argv[0], "--child", (kRoot / "base.bin").c_str(),
              (kRoot / "delta.bin").c_str(), (kRoot / "out.bin").c_str(), size.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char text[128] = {};
    ssize_t got = read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    double applySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = -1;
    long anonKiB = -1, fileKiB = -1;
    bool measured = got > 0 && std::sscanf(text, "%d %ld %ld", &status, &anonKiB, &fileKiB) == 3;
    std::ifstream rebuilt(kRoot / "out.bin", std::ios::binary),
        target(kRoot / "target.bin", std::ios::binary);
    bool same = std::equal(std::istreambuf_iterator<char>(rebuilt), {},
                           std::istreambuf_iterator<char>(target), {});
    bool ok = measured && status == int(DeltaStatus::kDone) && same;

    double mib = anonKiB / 1024.0;
    std::printf(
        "Deltas: a 256 MiB base, 1 MiB inserted, 1 MiB deleted, 8 MiB moved (delta %.2f MiB, made "
        "in %.1f s "
        "at level %d)\n",
        delta.size() / 1048576.0, makeSeconds, kBenchLevel);
    std::printf("%-40s %10.1f MiB  target %.0f MiB or less%s\n",
                "peak private memory, apply a delta", ok ? mib : -1.0, kMemoryTargetMiB,
                ok && mib <= kMemoryTargetMiB ? ""
                : ok                          ? "  OVER TARGET"
                                              : "  FAILED: content differs");
    std::printf("%-40s %10.1f MiB  (the mapped base, the file's own pages)\n",
                "peak file-backed memory", fileKiB / 1024.0);
    std::printf("%-40s %10.3f s\n", "apply, in a process of its own", applySeconds);
    fs::remove_all(kRoot);
    return 0;
}
