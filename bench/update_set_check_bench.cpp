// Pass 1's check of a 1 GiB update set against "UpDate.sum" (SHA-256 of every file, each then
// held open), against reading those bytes once, in the same run; with the files in the page
// cache (warm: memory bandwidth, which no hash reaches) and with them dropped from it first
// (cold, as a player's update set comes from disk: fsync, then posix_fadvise, these files
// only). Warm, the check is also held against the fastest hashing the machine's own tools
// give: "openssl dgst -sha256" of the same files, one process a file, as many at once as there
// are cores. Also what hashing the bytes again while pass 4 copies them would add: SHA-256 over
// 1 GiB in memory. Medians (and minima) of three, alternating.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/product.h"
#include "engine/update_set_check.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 8;
constexpr size_t kFileSize = size_t(128) << 20;
constexpr double kTarget = 1.2;
constexpr double kTargetAgainstOpenssl = 1.15;
const fs::path kRoot = fs::temp_directory_path() / "update_set_check_bench";

std::string Name(int i) { return "data" + std::to_string(i) + ".bin"; }

void MakeSet() {
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    std::string list;
    std::vector<char> chunk(1 << 20);
    uint32_t x = 12345;
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream out(kRoot / Name(i), std::ios::binary);
        for (size_t written = 0; written < kFileSize; written += chunk.size()) {
            for (char& c : chunk) c = char((x = x * 1664525u + 1013904223u) >> 24);
            out.write(chunk.data(), std::streamsize(chunk.size()));
        }
        list += "C\t" + Name(i) + "\r\n";
    }
    std::ofstream(kRoot / "UpDate.lst", std::ios::binary) << list;
    DigestFile sum;
    sum.product = kDefaultProduct;
    std::vector<DigestLine>& lines = sum.files;
    std::vector<std::string> names{"UpDate.lst"};
    for (int i = 0; i < kFiles; ++i) names.push_back(Name(i));
    for (const std::string& name : names) {
        DigestLine line;
        line.name = name;
        CFileHandle file;
        if (!file.OpenRead((kRoot / name).c_str()) || !DigestOfFile(file, &line.size, line.sha256)) std::exit(1);
        lines.push_back(line);
    }
    std::ofstream(kRoot / "UpDate.sum", std::ios::binary) << FormatDigestFile(sum);
}

void DropFromCache() {
    for (int i = 0; i < kFiles; ++i) {
        int fd = open((kRoot / Name(i)).c_str(), O_RDONLY);
        if (fd < 0) continue;
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

void ReadOnce() {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kContentChunk]);
    for (int i = 0; i < kFiles; ++i) {
        CFileHandle file;
        if (!file.OpenRead(Name(i).c_str())) std::exit(1);
        for (int64_t at = 0; at < int64_t(kFileSize); at += kContentChunk) file.ReadAt(at, buffer.get(), kContentChunk);
    }
}

void Check() {
    UpdateSetCheck check;
    std::string list;
    bool ok = check.Prepare() && check.ReadList(&list);
    for (int i = 0; i < kFiles && ok; ++i) {
        CFileHandle* held = check.Hold(Name(i));
        ok = held && check.Check(Name(i), held);
    }
    if (!ok || !check.Settle()) {
        std::fprintf(stderr, "the check failed\n");
        std::exit(1);
    }
}

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// In the set's folder, the current one.
void OpensslOnAllCores() {
    const std::string command =
        "printf '%s\\n' data*.bin | xargs -P" + std::to_string(Cores()) + " -n1 openssl dgst -sha256 >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl dgst failed\n");
        std::exit(1);
    }
}

void HashInMemory() {
    std::vector<uint8_t> chunk(kContentChunk, 0x5A);
    Sha256 sha;
    for (size_t done = 0; done < size_t(kFiles) * kFileSize; done += chunk.size()) sha.Update(chunk.data(), chunk.size());
    uint8_t digest[32];
    sha.Finish(digest);
}

double Seconds(const std::function<void()>& work, bool cold) {
    if (cold) DropFromCache();
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Min(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main() {
    MakeSet();
    fs::current_path(kRoot);
    for (bool cold : {false, true}) {
        ReadOnce();
        std::vector<double> read, check, openssl;
        for (int run = 0; run < 3; ++run) {
            read.push_back(Seconds(ReadOnce, cold));
            check.push_back(Seconds(Check, cold));
            if (!cold) openssl.push_back(Seconds(OpensslOnAllCores, false));
        }
        double r = Median(read), c = Median(check);
        std::printf(
            "update set check, 1 GiB, %s: read %.3f s (min %.3f), check %.3f s (min %.3f), ratio %.2f "
            "(target %.1f)%s\n",
            cold ? "cold, dropped from the page cache" : "warm, in the page cache", r, Min(read), c, Min(check),
            c / r, kTarget, c / r <= kTarget ? "" : " ABOVE TARGET");
        if (cold) continue;
        double o = Median(openssl);
        std::printf(
            "update set check, 1 GiB, warm, against openssl dgst -sha256 on all %u cores: openssl %.3f s (min %.3f), "
            "check %.3f s (min %.3f), ratio %.2f (target at most %.2f)%s\n",
            Cores(), o, Min(openssl), c, Min(check), c / o, kTargetAgainstOpenssl,
            c / o <= kTargetAgainstOpenssl ? "" : " ABOVE TARGET");
    }
    std::vector<double> hash;
    for (int run = 0; run < 3; ++run) hash.push_back(Seconds(HashInMemory, false));
    std::printf("hashing 1 GiB again while copying would add %.3f s per GiB to pass 4\n", Median(hash));
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(kRoot);
}
