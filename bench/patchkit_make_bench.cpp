// patchkit make over two installs of 2,000 loose files of 64 KiB and a 20,000-record pack,
// with 10% of everything changed, against the work make cannot avoid: reading OLD and NEW once
// and writing the changed bytes (each changed file whole, each changed pack entry) into a
// folder, in the same run. Medians of five, alternating; then make's peak memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLooseFiles = 2000;
constexpr size_t kLooseSize = 64 << 10;
constexpr int kPackRecords = 20000;
constexpr size_t kEntrySize = 1024;
constexpr double kTarget = 1.3;
const fs::path kRoot = fs::temp_directory_path() / "patchkit_make_bench";

std::string Content(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return bytes;
}

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void AppendLE32(std::string& bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
}

// Where each entry's content lies in data.pak, the same in both trees.
std::vector<std::pair<size_t, size_t>> g_entryContents;

// Header, then each name and content in turn, then the index.
std::string Pack(bool changed) {
    g_entryContents.clear();
    std::string file = "QVR001" + std::string(10, '\0') + std::string(8, '\0');
    std::string index;
    for (int i = 0; i < kPackRecords; ++i) {
        std::string name = "data\\entry" + std::to_string(i) + ".bin";
        uint32_t nameOffset = uint32_t(file.size());
        file += name + '\0';
        uint32_t dataOffset = uint32_t(file.size());
        file += Content(kEntrySize, uint32_t(i) + (changed && i % 10 == 0 ? 1000000 : 0));
        g_entryContents.push_back({dataOffset, kEntrySize});
        for (uint32_t v : {nameOffset, uint32_t(name.size() + 1), dataOffset, uint32_t(kEntrySize), 0u})
            AppendLE32(index, v);
    }
    uint32_t indexOffset = uint32_t(file.size());
    file += index;
    std::string fields;
    AppendLE32(fields, indexOffset);
    AppendLE32(fields, uint32_t(index.size()));
    file.replace(16, 8, fields);
    return file;
}

void MakeTrees() {
    fs::remove_all(kRoot);
    for (const char* tree : {"old", "new"}) {
        bool changed = std::strcmp(tree, "new") == 0;
        for (int i = 0; i < kLooseFiles; ++i) {
            fs::path path = kRoot / tree / ("folder" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".dat");
            Put(path, Content(kLooseSize, uint32_t(i) + (changed && i % 10 == 0 ? 1000000 : 0)));
        }
        Put(kRoot / tree / "data.pak", Pack(changed));
    }
}

// A file's bytes in one read: the reference does no more work than it must.
std::string Whole(const fs::path& path) {
    std::string bytes(size_t(fs::file_size(path)), '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, &bytes[0], bytes.size());
    if (fd >= 0) close(fd);
    if (got != ssize_t(bytes.size())) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

// The reference: each file of NEW and of OLD read once; a changed loose file written whole, the
// changed entries of the pack written one after the other into one file.
void ReadOnceWriteChanges() {
    fs::path out = kRoot / "reference";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& item : fs::recursive_directory_iterator(kRoot / "new")) {
        if (!item.is_regular_file()) continue;
        fs::path relative = fs::relative(item.path(), kRoot / "new");
        std::string older = Whole(kRoot / "old" / relative), newer = Whole(item.path());
        if (relative == "data.pak") {
            std::ofstream changed(out / "patch.pak", std::ios::binary);
            for (const auto& [offset, size] : g_entryContents) {
                if (older.compare(offset, size, newer, offset, size) != 0) changed.write(newer.data() + offset, std::streamsize(size));
            }
        } else if (older != newer) {
            fs::create_directories((out / relative).parent_path());
            std::ofstream(out / relative, std::ios::binary).write(newer.data(), std::streamsize(newer.size()));
        }
    }
}

// patchkit started straight, its output to /dev/null: a shell in between would be timed too.
void Make() {
    fs::remove_all(kRoot / "out");
    std::string args[] = {PATCHKIT_PATH, "make", (kRoot / "old").string(), (kRoot / "new").string(),
                          (kRoot / "out").string()};
    char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    int status = -1;
    bool ran = posix_spawn(&child, PATCHKIT_PATH, &actions, nullptr, argv, environ) == 0 &&
               waitpid(child, &status, 0) == child;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "patchkit make failed\n");
        std::exit(1);
    }
}

double Seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// patchkit make's peak resident memory, measured by a fresh copy of this program.
double PeakMiB(const char* self) {
    std::string command = std::string(self) + " --peak";
    FILE* child = popen(command.c_str(), "r");
    long kib = -1;
    if (!child || std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    if (child) pclose(child);
    return double(kib) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    // The child of PeakMiB: one make in a fresh, small process, whose children's peak is then
    // patchkit's (a child's peak counts the pages it was forked with).
    if (argc == 2 && std::strcmp(argv[1], "--peak") == 0) {
        Make();
        struct rusage children {};
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("%ld\n", long(children.ru_maxrss));
        return 0;
    }
    const char* self = argv[0];
    MakeTrees();
    ReadOnceWriteChanges();  // both trees in the page cache for both measures
    std::vector<double> make, read;
    for (int run = 0; run < 5; ++run) {
        read.push_back(Seconds(ReadOnceWriteChanges));
        make.push_back(Seconds(Make));
    }
    int lines = 0;
    std::ifstream list(kRoot / "out" / "UpDate.lst");
    for (std::string line; std::getline(list, line);) ++lines;
    double ratio = Median(make) / Median(read);
    std::printf("patchkit make (2,000 x 64 KiB files + 20,000-record pack, 10%% changed; %d list lines): %.0f ms\n",
                lines, Median(make) * 1000);
    std::printf("reading both trees once and writing the changed bytes: %.0f ms\n", Median(read) * 1000);
    std::printf("patchkit make vs reading once and writing the changes: %.2fx (target <= %.1fx)\n", ratio, kTarget);
    std::printf("patchkit make peak resident memory: %.1f MiB (target <= 64 MiB above its baseline)\n",
                PeakMiB(self));
    if (!std::getenv("PATCHKIT_BENCH_KEEP")) fs::remove_all(kRoot);
    return 0;
}
