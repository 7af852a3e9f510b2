// Large files in bounded memory:
//  - peak memory of an update that replaces one 300 MB loose file, and of one that puts a
//    300 MB entry into a pack, each run in a process of its own, above that process's baseline;
//  - the time to replace the 300 MB file against a plain streaming read-compare-write loop.
#include <fcntl.h>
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
#include <vector>

#include "engine/run_control.h"
#include "engine/run_host.h"
#include "pack/pack_entry_update.h"

namespace fs = std::filesystem;

namespace {

// Exactly 300 of the 1 MiB chunks that Fill writes, 314,572,800 bytes, so the files come out at
// this size and not rounded up.
constexpr size_t kSize = 300u << 20;
constexpr double kMemoryTargetMiB = 32;
const fs::path kRoot = fs::temp_directory_path() / "large_file_bench";

// Stands in for the user interface: progress calls do nothing, and a message is answered with
// IDCANCEL at once, so an unattended run has no dialog to wait for.
class SilentHost : public RunHost {
public:
    std::string folder;
    std::string GetInstallFolderText() override { return folder; }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void SetProgressStep(int) override {}
    int ShowMessage(bool, const std::string&, const char*, unsigned) override { return IDCANCEL; }
    void CloseDialog() override {}
};

// Writes whole 1 MiB chunks, so a size that is not a multiple is rounded up: 1.5 MiB would give a
// 2 MiB file.
void Fill(const fs::path& path, char fill, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1u << 20, fill);
    for (size_t done = 0; done < size; done += chunk.size()) out.write(chunk.data(), std::streamsize(chunk.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A pack with one small entry.
void SmallPack(const fs::path& path) {
    // Layout: 6 signature bytes and 10 zeros, then at 16 the index offset and size, the name "a"
    // with its NUL at 24, the content "x" at 26 and the 20-byte index at 27. The record repeats
    // these: name at 24, length 2, data at 26, size 1.
    std::string pack = std::string("QVR001") + std::string(10, '\0');
    uint32_t fields[2] = {24 + 2 + 1, 20};
    pack.append(reinterpret_cast<char*>(fields), 8);
    // The explicit length keeps the bytes after the NUL; without it the string would end at "a".
    pack += std::string("a\0x", 3);
    uint32_t record[5] = {24, 2, 26, 1, 0};
    pack.append(reinterpret_cast<char*>(record), 20);
    WriteText(path, pack);
}

// The field is given with its colon and matched at the start of a line. std::stol skips the blanks
// before the number and stops at the unit. Returns -1 if the field is absent.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Changes state of the whole process: the working directory becomes the patch folder, and the
// global host pointer and update count are set anew for each run. The host is static so that
// g_pRunHost stays valid after the return.
uint32_t RunUpdate(const std::string& kind) {
    static SilentHost host;
    host.folder = (kRoot / kind / "install").string() + "/";
    g_pRunHost = &host;
    fs::current_path(kRoot / kind / "patch");
    g_nUpdatedCount = 0;
    return UpdateWorker(nullptr);
}

// Rebuilds the tree for one kind of run. Old and new big.bin have the same length but differ from
// the first byte ('o' against 'n'), so a replacement has to write all of it.
void Lay(const std::string& kind) {
    fs::remove_all(kRoot / kind);
    fs::create_directories(kRoot / kind / "install");
    fs::create_directories(kRoot / kind / "patch");
    Fill(kRoot / kind / "patch" / "big.bin", 'n', kSize);
    if (kind == "loose") {
        Fill(kRoot / kind / "install" / "big.bin", 'o', kSize);
        WriteText(kRoot / kind / "patch" / "UpDate.lst", "R\tbig.bin\r\n");
    } else {
        SmallPack(kRoot / kind / "install" / "game.pak");
        WriteText(kRoot / kind / "patch" / "UpDate.lst", "I\tgame.pak\tbig.bin\r\n");
    }
}

// The child: the run alone in a fresh process, its peak resident memory above its start.
int Child(const std::string& kind) {
    long baseline = StatusKiB("VmRSS:");
    uint32_t result = RunUpdate(kind);
    // VmHWM is the highest resident size since exec, so a peak that passed during the run still
    // counts, even if the memory was given back before this line.
    long peak = StatusKiB("VmHWM:");
    std::printf("%u %ld\n", result, peak - baseline);
    return 0;
}

double PeakMiB(const char* self, const std::string& kind) {
    Lay(kind);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        execl(self, self, "--child", kind.c_str(), static_cast<char*>(nullptr));
        // _exit leaves the stdio buffers copied from the parent unflushed, so its pending output
        // is not printed twice.
        _exit(127);
    }
    // The parent must drop its write end, or the read below would never see end of file if the
    // child died without printing.
    close(pipeFds[1]);
    char text[64] = {};
    ssize_t got = read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    unsigned result = 0;
    long kib = -1;
    // Only an update that returned 1 counts. The line "1 10240" gives 10.0 MiB; anything else
    // gives -1, which main marks as over target.
    if (got <= 0 || std::sscanf(text, "%u %ld", &result, &kib) != 2 || result != 1) return -1;
    return kib / 1024.0;
}

// The reference: read both in 1 MiB chunks until they differ, then write the source over.
void PlainStreamingReplace(const fs::path& source, const fs::path& destination) {
    std::vector<char> a(1u << 20), b(1u << 20);
    int in = open(source.c_str(), O_RDONLY);
    int out = open(destination.c_str(), O_RDWR);
    bool same = true;
    for (;;) {
        ssize_t n = read(in, a.data(), a.size());
        ssize_t m = read(out, b.data(), b.size());
        if (n <= 0 || n != m || std::memcmp(a.data(), b.data(), size_t(n)) != 0) {
            // Equal only if both files ended in the same step. A differing chunk, or one file
            // ending first, leaves n or m above zero and so forces the write.
            same = n <= 0 && m <= 0;
            break;
        }
    }
    if (!same) {
        // The comparison has moved both offsets, so both go back to the start. The destination is
        // not truncated, which relies on the two files having equal length, as Lay and Fill make
        // them.
        lseek(in, 0, SEEK_SET);
        lseek(out, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(in, a.data(), a.size())) > 0) {
            if (write(out, a.data(), size_t(n)) != n) break;
        }
    }
    close(in);
    close(out);
}

template <typename Work>
double MedianSeconds(Work work, const std::function<void()>& reset) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        // Kept outside the timed part. Without it the second run would find the new content
        // already in place and only compare.
        reset();
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return Child(argv[2]);
    std::printf("Large files (300 MB), peak resident memory above the process's baseline:\n");
    // These runs come before RunUpdate is called in this process: it changes the working
    // directory, after which a relative argv[0] would no longer lead execl to the program.
    for (const char* kind : {"loose", "pack"}) {
        double mib = PeakMiB(argv[0], kind);
        std::printf("%-40s %10.1f MiB  target %.0f MiB or less%s\n",
                    std::string(std::string("peak memory, ") + (kind == std::string("loose") ? "a loose file" : "a pack entry")).c_str(),
                    mib, kMemoryTargetMiB, mib >= 0 && mib <= kMemoryTargetMiB ? "" : "  OVER TARGET");
    }
    Lay("loose");
    fs::path source = kRoot / "loose" / "patch" / "big.bin";
    fs::path destination = kRoot / "loose" / "install" / "big.bin";
    auto reset = [&] { Fill(destination, 'o', kSize); };
    double run = MedianSeconds([] { RunUpdate("loose"); }, reset);
    double reference = MedianSeconds([&] { PlainStreamingReplace(source, destination); }, reset);
    double ratio = run / reference;
    std::printf("%-40s %10.3f ms  reference %10.3f ms  ratio %.2f (target %.2f or less)%s\n",
                "replace a 300 MB file", run * 1e3, reference * 1e3, ratio, 1.2, ratio <= 1.2 ? "" : "  OVER TARGET");
    fs::remove_all(kRoot);
    return 0;
}
