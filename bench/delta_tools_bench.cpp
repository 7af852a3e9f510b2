// make --delta against the delta tools a publisher would otherwise reach for, on real programs
// one release apart (the pairs that scripts/bench fetches with npm pack into build/delta-pairs):
//   - size: make's delta of the changed file against the smaller of `xdelta3 -e -9` and
//     `zstd -19 --long=27 --patch-from` (target at most 1.1x);
//   - time and peak memory of patchkit make --delta on a tree of that one file (median of five
//     runs, DELTA_TOOLS_BENCH_RUNS sets another count) against zstd's on the same files, the
//     reference (time target at most 3x).
// A pair that was not fetched (no registry), or a missing zstd or xdelta3, is told and skipped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr double kSizeTarget = 1.1;
constexpr double kTimeTarget = 3.0;
const fs::path kRoot = fs::temp_directory_path() / "delta_tools_bench";

struct Pair {
    const char* name;  // the folder under build/delta-pairs that scripts/bench fills
    const char* file;  // the changed file, inside npm's package/ folder
};

const Pair kPairs[] = {
    {"esbuild-win32-ia32-0.19.10-0.19.11", "esbuild.exe"},
    {"swc-core-win32-x64-msvc-1.3.100-1.3.101", "swc.win32-x64-msvc.node"},
    {"next-swc-win32-x64-msvc-14.0.3-14.0.4", "next-swc.win32-x64-msvc.node"},
};

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;  // the child's peak resident set
};

// Runs program with args, its standard output and error to /dev/null.
Run Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Run run;
    pid_t child = 0;
    int status = 0;
    struct rusage usage {};
    auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        wait4(child, &status, 0, &usage) == child) {
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakKiB = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

bool Found(const char* program) {
    return Spawn({"sh", "-c", std::string("command -v ") + program}).ok;
}

// Medians of runs, each measure on its own.
Run Median(std::vector<Run> runs) {
    Run median;
    median.ok = std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.ok; });
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    median.seconds = runs[runs.size() / 2].seconds;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.peakKiB < b.peakKiB; });
    median.peakKiB = runs[runs.size() / 2].peakKiB;
    return median;
}

double MiB(uint64_t bytes) { return double(bytes) / (1 << 20); }

void BenchPair(const fs::path& pairs, const Pair& pair, int runs) {
    fs::path oldFile = pairs / pair.name / "old" / "package" / pair.file;
    fs::path newFile = pairs / pair.name / "new" / "package" / pair.file;
    if (!fs::is_regular_file(oldFile) || !fs::is_regular_file(newFile)) {
        std::printf("%s: skipped, not fetched (npm registry not reachable?)\n", pair.name);
        return;
    }
    // Trees of the one file, as a publisher's OLD and NEW of a game would hold it.
    fs::path work = kRoot / pair.name, oldTree = work / "old", newTree = work / "new";
    fs::remove_all(work);
    fs::create_directories(oldTree);
    fs::create_directories(newTree);
    fs::copy_file(oldFile, oldTree / pair.file);
    fs::copy_file(newFile, newTree / pair.file);

    std::vector<Run> makes, references;
    for (int k = 0; k < runs; ++k) {
        fs::remove_all(work / "set");
        makes.push_back(Spawn({PATCHKIT_PATH, "make", oldTree.string(), newTree.string(),
                               (work / "set").string(), "--delta"}));
        references.push_back(Spawn({"zstd", "-q", "-f", "-19", "--long=27",
                                    "--patch-from=" + oldFile.string(), newFile.string(), "-o",
                                    (work / "zstd.delta").string()}));
    }
    Run xdelta = Spawn({"xdelta3", "-e", "-9", "-f", "-s", oldFile.string(), newFile.string(),
                        (work / "xdelta3.delta").string()});
    Run make = Median(makes), reference = Median(references);
    if (!make.ok || !reference.ok || !xdelta.ok || !fs::is_regular_file(work / "set" / pair.file)) {
        std::printf("%s: a run failed (make %d, zstd %d, xdelta3 %d)\n", pair.name, make.ok,
                    reference.ok, xdelta.ok);
        return;
    }
    uint64_t made = fs::file_size(work / "set" / pair.file);
    uint64_t zstdSize = fs::file_size(work / "zstd.delta");
    uint64_t xdeltaSize = fs::file_size(work / "xdelta3.delta");
    uint64_t best = std::min(zstdSize, xdeltaSize);
    std::printf("%s: %.1f MiB -> %.1f MiB\n", pair.name, MiB(fs::file_size(oldFile)),
                MiB(fs::file_size(newFile)));
    std::printf("  delta bytes: make %llu, zstd %llu, xdelta3 %llu\n",
                static_cast<unsigned long long>(made), static_cast<unsigned long long>(zstdSize),
                static_cast<unsigned long long>(xdeltaSize));
    std::printf("  make --delta vs the best tool: %.3fx (target <= %.1fx)\n",
                double(made) / double(best), kSizeTarget);
    std::printf("  time (median of %d): make %.1f s, zstd %.1f s: %.2fx (target <= %.1fx)\n", runs,
                make.seconds, reference.seconds, make.seconds / reference.seconds, kTimeTarget);
    std::printf("  peak memory (median of %d): make %.0f MiB, zstd %.0f MiB\n", runs,
                double(make.peakKiB) / 1024, double(reference.peakKiB) / 1024);
    fs::remove_all(work);
}

}  // namespace

int main() {
    // Each pair takes minutes: its figures show as soon as they are known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!Found("zstd") || !Found("xdelta3")) {
        std::printf("delta tools: skipped, zstd or xdelta3 is not installed (scripts/setup installs both)\n");
        return 0;
    }
    const char* given = std::getenv("DELTA_TOOLS_BENCH_RUNS");
    int runs = given && std::atoi(given) > 0 ? std::atoi(given) : 5;
    fs::path pairs = DELTA_PAIRS_PATH;
    for (const Pair& pair : kPairs) BenchPair(pairs, pair, runs);
    fs::remove_all(kRoot);
    return 0;
}
