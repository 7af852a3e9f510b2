// The update set that make --delta writes against the one it writes without the option, on a
// Windows program of several MB one patch release apart: the pair that scripts/bench fetches
// with npm pack (DELTA_BENCH_OLD and DELTA_BENCH_NEW, two folders), else a synthetic pair of
// 9 MiB whose new version has scattered small edits and a moved block. The ratio is of the
// sets' bytes, every file of each set counted. Then patchkit apply of each set to a fresh copy
// of OLD: medians of five, alternating, the delta set's time against the whole set's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr double kTarget = 0.15;
constexpr double kApplyTarget = 1.3;
const fs::path kRoot = fs::temp_directory_path() / "delta_set_bench";

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Code-like bytes: words from a small vocabulary, so that the whole file compresses somewhat,
// as a program does, but no run of it repeats.
std::string Program(size_t size, uint32_t seed) {
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t word = seed >> 8;
        for (int k = 0; k < 4; ++k) bytes.push_back(char((word >> (k * 6)) & 0x3F));
    }
    bytes.resize(size);
    return bytes;
}

// One patch release later: a few hundred scattered edits of a few bytes, a block inserted, a
// block moved.
std::string NextRelease(std::string bytes) {
    uint32_t seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        size_t at = seed % (bytes.size() - 8);
        for (size_t k = 0; k < 4; ++k) bytes[at + k] = char(bytes[at + k] ^ 0x5A);
    }
    bytes.insert(bytes.size() / 3, Program(20000, 99));
    std::string moved = bytes.substr(bytes.size() / 2, 100000);
    bytes.erase(bytes.size() / 2, 100000);
    return bytes + moved;
}

bool Patchkit(std::vector<std::string> args) {
    args.insert(args.begin(), PATCHKIT_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    int status = 0;
    bool ran = posix_spawn(&child, PATCHKIT_PATH, &actions, nullptr, argv.data(), environ) == 0 &&
               waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

bool Make(const fs::path& oldDir, const fs::path& newDir, const fs::path& out, bool delta) {
    fs::remove_all(out);
    std::vector<std::string> args{"make", oldDir.string(), newDir.string(), out.string()};
    if (delta) args.push_back("--delta");
    return Patchkit(args);
}

// Seconds that patchkit apply takes to bring a fresh copy of OLD to NEW with set.
double ApplySeconds(const fs::path& oldDir, const fs::path& set) {
    fs::path install = kRoot / "install";
    fs::remove_all(install);
    fs::copy(oldDir, install, fs::copy_options::recursive);
    Put(install / "Tovalune.exe", "the game");  // what makes a folder an install
    auto start = std::chrono::steady_clock::now();
    if (!Patchkit({"apply", set.string(), install.string()})) {
        std::fprintf(stderr, "patchkit apply failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

uint64_t SetBytes(const fs::path& set) {
    uint64_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(set)) {
        if (item.is_regular_file()) bytes += item.file_size();
    }
    return bytes;
}

}  // namespace

int main() {
    const char* oldGiven = std::getenv("DELTA_BENCH_OLD");
    const char* newGiven = std::getenv("DELTA_BENCH_NEW");
    fs::path oldDir, newDir;
    std::string pair;
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    if (oldGiven && newGiven && *oldGiven && *newGiven) {
        oldDir = oldGiven;
        newDir = newGiven;
        pair = std::string(oldGiven) + " -> " + newGiven;
    } else {
        std::string program = Program(9u << 20, 1);
        Put(kRoot / "old" / "game.exe", program);
        Put(kRoot / "new" / "game.exe", NextRelease(program));
        oldDir = kRoot / "old";
        newDir = kRoot / "new";
        pair = "synthetic 9 MiB program (no npm registry)";
    }
    if (!Make(oldDir, newDir, kRoot / "whole", false) || !Make(oldDir, newDir, kRoot / "delta", true)) {
        std::fprintf(stderr, "patchkit make failed\n");
        return 1;
    }
    uint64_t whole = SetBytes(kRoot / "whole"), delta = SetBytes(kRoot / "delta");
    double ratio = double(delta) / double(whole);
    std::printf("update set of %s: %llu bytes whole, %llu bytes with --delta\n", pair.c_str(),
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(delta));
    std::printf("make --delta set vs whole-file set: %.3fx (target <= %.2fx)\n", ratio, kTarget);
    std::vector<double> wholeApply, deltaApply;
    for (int run = 0; run < 5; ++run) {
        wholeApply.push_back(ApplySeconds(oldDir, kRoot / "whole"));
        deltaApply.push_back(ApplySeconds(oldDir, kRoot / "delta"));
    }
    std::printf("patchkit apply: whole-file set %.0f ms, delta set %.0f ms\n", Median(wholeApply) * 1000,
                Median(deltaApply) * 1000);
    std::printf("applying the delta set vs the whole-file set: %.2fx (target <= %.1fx)\n",
                Median(deltaApply) / Median(wholeApply), kApplyTarget);
    fs::remove_all(kRoot / "install");
    fs::remove_all(kRoot / "whole");
    fs::remove_all(kRoot / "delta");
    return 0;
}
