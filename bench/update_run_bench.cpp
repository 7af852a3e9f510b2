// The whole update run with a silent host on generated patch folders:
//  - a rerun over 2,000 identical loose files, against a plain read-compare loop;
//  - a rerun of 3,000 I entries into the 20,000-record pack, against the run that applied them;
//  - 2,000 changed loose files, against a plain read-compare-write loop;
//  - 2,000 I entries into a pack of 20,000 records, half repoints and half adds.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/run_control.h"
#include "engine/run_host.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_format.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr int kRerunPackEntries = 3000;  // the rerun's set, against the first run that applied it
constexpr size_t kFileSize = 4096;
// Even entries repoint "entry" + 5i, so 3,000 entries reach up to entry14990. Past 4,000 entries
// the names would leave the pack, and repoints would turn into adds.
constexpr uint32_t kPackRecords = 20000;

// Gives the run its install folder and ignores all progress calls, so no interface work enters the
// timings.
class SilentHost : public RunHost {
public:
    std::string folder;
    std::string lastText;
    std::string GetInstallFolderText() override { return folder; }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void SetProgressStep(int) override {}
    int ShowMessage(bool, const std::string& text, const char*, unsigned) override {
        lastText = text;
        // Every message is answered at once, so a run never waits for a user.
        return IDCANCEL;
    }
    void CloseDialog() override {}
};

// Truncates first, so a pack that grew in an earlier iteration is back at its original length. The
// temporary stream closes at the end of the statement, before the caller goes on.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileName(int i) { return "file" + std::to_string(i) + ".dat"; }
// The number at the end makes the files differ: Content(7, 'n') is 4,096 times 'n' and then "7",
// 4,097 bytes. The 'n' and 'o' forms of one i have the same length, so their sizes do not tell
// them apart.
std::string Content(int i, char fill) { return std::string(kFileSize, fill) + std::to_string(i); }

// One patch folder with its install folder under /tmp.
struct Workspace {
    // Declared before install and patch, which are built from it. The process id keeps two
    // benchmark processes apart, but two Workspaces of one process would share this folder.
    fs::path root = fs::temp_directory_path() / ("update_run_bench." + std::to_string(getpid()));
    fs::path install = root / "install";
    fs::path patch = root / "patch";
    SilentHost host;

    Workspace() {
        fs::create_directories(install);
        fs::create_directories(patch);
        host.folder = install.string() + "/";
        // Points into this object, so the Workspace has to stay alive for as long as a run may use
        // its host.
        g_pRunHost = &host;
    }
    ~Workspace() { fs::remove_all(root); }

    // The patch side always holds the 'n' form; changed decides whether the installed side differs
    // from it. Each file gets one list line, such as "C", a tab and "file0.dat", ended by CR LF.
    void LooseFiles(bool changed) {
        std::string list;
        for (int i = 0; i < kFiles; ++i) {
            WriteBytes(patch / FileName(i), Content(i, 'n'));
            WriteBytes(install / FileName(i), Content(i, changed ? 'o' : 'n'));
            list += "C\t" + FileName(i) + "\r\n";
        }
        WriteBytes(patch / "UpDate.lst", list);
    }
    // Undoes what a run over changed files did. Without it, the second iteration would find
    // identical files and have nothing to write.
    void ResetInstalled() {
        for (int i = 0; i < kFiles; ++i) WriteBytes(install / FileName(i), Content(i, 'o'));
    }

    // Sets the current folder every time, because Fresh may have removed the one set before. The
    // count restarts at zero, so what the caller reads afterwards belongs to this run alone.
    uint32_t Run() {
        fs::current_path(patch);
        g_nUpdatedCount = 0;
        return UpdateWorker(nullptr);
    }
};

// Owns the one live Workspace. A benchmark leaves its own behind for the next Fresh, or for main
// at the end.
static Workspace* g_workspace = nullptr;

Workspace& Fresh() {
    // The old one must go first: both use the same root path, so a later delete would remove the
    // new folders.
    delete g_workspace;
    g_workspace = new Workspace;
    return *g_workspace;
}

void BM_RunIdentical(benchmark::State& state) {
    Workspace& w = Fresh();
    w.LooseFiles(false);
    for (auto _ : state) {
        // Checks the result as well as timing it: a run that updated any file did not measure the
        // identical case.
        if (w.Run() != 1 || g_nUpdatedCount != 0) state.SkipWithError("run failed");
    }
}

void BM_ReferenceCompare(benchmark::State& state) {
    Workspace& w = Fresh();
    w.LooseFiles(false);
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            std::string a = ReadBytes(w.patch / FileName(i));
            std::string b = ReadBytes(w.install / FileName(i));
            // Keeps the compiler from dropping the comparison, whose result is not used otherwise.
            benchmark::DoNotOptimize(a == b);
        }
    }
}

void BM_RunChanged(benchmark::State& state) {
    Workspace& w = Fresh();
    w.LooseFiles(true);
    for (auto _ : state) {
        // Putting the old files back is setup, so the clock stands still for it.
        state.PauseTiming();
        w.ResetInstalled();
        state.ResumeTiming();
        if (w.Run() != 1 || g_nUpdatedCount != kFiles) state.SkipWithError("run failed");
    }
}

void BM_ReferenceCompareWrite(benchmark::State& state) {
    Workspace& w = Fresh();
    w.LooseFiles(true);
    for (auto _ : state) {
        state.PauseTiming();
        w.ResetInstalled();
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i) {
            std::string a = ReadBytes(w.patch / FileName(i));
            std::string b = ReadBytes(w.install / FileName(i));
            // After the reset every pair differs, 'n' against 'o', so each iteration writes all
            // 2,000 files, as the measured run has to.
            if (a != b) WriteBytes(w.install / FileName(i), a);
        }
    }
}

// Builds a pack in memory: a 24-byte header, then name and data of each record in turn, then the
// index of 20 bytes a record. Record 0 has its name at 24, "entry0" with its NUL taking 7 bytes,
// and its data "old0" at 31; record 1 starts at 35.
std::string PackWithRecords(uint32_t records) {
    std::string file(24, '\0');
    std::memcpy(&file[0], "QVR001", 6);
    std::vector<uint8_t> index(size_t(records) * 20);
    for (uint32_t i = 0; i < records; ++i) {
        std::string name = "entry" + std::to_string(i);
        uint32_t nameAt = uint32_t(file.size());
        file += name;
        file.push_back('\0');
        uint32_t dataAt = uint32_t(file.size());
        file += "old" + std::to_string(i);
        PackIndexRecord{nameAt, uint32_t(name.size() + 1), dataAt, uint32_t(file.size() - dataAt), 0}.Encode(
            &index[size_t(i) * 20]);
    }
    // The index offset is known only now that all names and data are in place, so the header is
    // completed last. Decoding it first carries its other fields over, and replacing 24 bytes by
    // 24 moves no offset.
    uint32_t indexAt = uint32_t(file.size());
    file.append(reinterpret_cast<char*>(index.data()), index.size());
    uint8_t header[24];
    PackHeader h = PackHeader::Decode(reinterpret_cast<const uint8_t*>(file.data()));
    h.indexOffset = indexAt;
    h.indexSize = uint32_t(index.size());
    h.Encode(header);
    file.replace(0, 24, reinterpret_cast<char*>(header), 24);
    return file;
}

// Even entries repoint existing records, odd ones add new names.
std::string PackEntryName(int i) { return i % 2 == 0 ? "entry" + std::to_string(i * 5) : "added" + std::to_string(i); }

// Filled by BM_RunPackEntries and printed by main after all benchmarks are done.
struct PackGrowth {
    uint64_t grown = 0;
    uint64_t target = 0;  // names and contents appended, plus twice the final index
};
PackGrowth g_packGrowth;

// Runs with 2,000 entries to be held against the plain appends, and with 3,000 as the reference
// for the rerun.
void BM_RunPackEntries(benchmark::State& state) {
    const int entries = int(state.range(0));
    Workspace& w = Fresh();
    std::string pack = PackWithRecords(kPackRecords);
    std::string list;
    uint64_t namesAndContents = 0;
    for (int i = 0; i < entries; ++i) {
        WriteBytes(w.patch / FileName(i), Content(i, 'n'));
        list += "I\tgame.pak\t" + FileName(i) + "\t" + PackEntryName(i) + "\r\n";
        // An added name counts with its NUL, a repointed one not at all. Entry 3 adds 4,097 bytes
        // of content and 7 for "added3", entry 2 its 4,097 bytes of content alone.
        namesAndContents += Content(i, 'n').size() + (i % 2 ? PackEntryName(i).size() + 1 : 0);
    }
    WriteBytes(w.patch / "UpDate.lst", list);
    for (auto _ : state) {
        state.PauseTiming();
        // Starts from the original pack each time; otherwise the entries would already be up to
        // date and the count below would be 0.
        WriteBytes(w.install / "game.pak", pack);
        state.ResumeTiming();
        if (w.Run() != 1 || g_nUpdatedCount != uint32_t(entries)) state.SkipWithError("run failed");
    }
    if (entries != kFiles) return;  // the growth is told of the set that the reference writes
    // Half of the 2,000 entries are adds, so the index ends at 21,000 records, 420,000 bytes, and
    // the target allows 840,000 for it.
    uint64_t finalIndex = (uint64_t{kPackRecords} + entries / 2) * 20;
    // The pack was rewritten before the last iteration, so its size now shows the growth of a
    // single run.
    g_packGrowth = {fs::file_size(w.install / "game.pak") - pack.size(), namesAndContents + 2 * finalIndex};
}

// The same list run again over the pack it brought up to date: every entry is identical, and
// the run only reads.
void BM_RerunPackEntries(benchmark::State& state) {
    // The pack, files and list have to match those of BM_RunPackEntries with the same argument,
    // since main divides one time by the other.
    const int entries = int(state.range(0));
    Workspace& w = Fresh();
    std::string pack = PackWithRecords(kPackRecords);
    std::string list;
    for (int i = 0; i < entries; ++i) {
        WriteBytes(w.patch / FileName(i), Content(i, 'n'));
        list += "I\tgame.pak\t" + FileName(i) + "\t" + PackEntryName(i) + "\r\n";
    }
    WriteBytes(w.patch / "UpDate.lst", list);
    for (auto _ : state) {
        state.PauseTiming();
        WriteBytes(w.install / "game.pak", pack);
        // Applies the entries while the clock is stopped; only the second run is timed, and its
        // count of 0 shows that it updated nothing.
        if (w.Run() != 1) state.SkipWithError("first run failed");
        state.ResumeTiming();
        if (w.Run() != 1 || g_nUpdatedCount != 0) state.SkipWithError("rerun wrote");
    }
}

// What the same pack writes need at the least: per entry one open, the name and content
// appended and (with a flush per entry) one fsync; then one index, a flush (unless none at
// all) and the header.
enum class Flushes { PerEntry, OnceAtTheEnd, None };
void ReferencePackAppends(benchmark::State& state, Flushes flushes) {
    bool flush = flushes == Flushes::PerEntry;
    Workspace& w = Fresh();
    std::string pack = PackWithRecords(kPackRecords);
    fs::path path = w.install / "game.pak";
    for (int i = 0; i < kFiles; ++i) WriteBytes(w.patch / FileName(i), Content(i, 'n'));
    for (auto _ : state) {
        state.PauseTiming();
        WriteBytes(path, pack);
        state.ResumeTiming();
        // Zeros of the final index's size, 21,000 records: the cost of the write counts here, not
        // what it holds.
        std::vector<uint8_t> index(size_t(kPackRecords + kFiles / 2) * 20);
        for (int i = 0; i < kFiles; ++i) {
            std::string content = ReadBytes(w.patch / FileName(i));
            int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            // The NUL is appended as a counted string, because a "\0" literal would end before it
            // and add nothing.
            std::string bytes = (i % 2 ? PackEntryName(i) + std::string(1, '\0') : std::string()) + content;
            if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("write");
            if (flush) fsync(fd);
            close(fd);
        }
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (write(fd, index.data(), index.size()) != ssize_t(index.size())) state.SkipWithError("write");
        // PerEntry flushes here too. The flush comes before the header write, so the index is on
        // disk before the header is touched.
        if (flushes != Flushes::None) fsync(fd);
        close(fd);
        // Opened without O_APPEND, since Linux appends on such a descriptor whatever offset pwrite
        // is given.
        fd = open(path.c_str(), O_WRONLY);
        if (pwrite(fd, pack.data(), 24, 0) != 24) state.SkipWithError("write");
        close(fd);
    }
}

// Separate functions give the three flush modes the separate names that main looks up.
void BM_ReferencePackAppends(benchmark::State& state) { ReferencePackAppends(state, Flushes::PerEntry); }
void BM_ReferencePackAppendsOneFlush(benchmark::State& state) { ReferencePackAppends(state, Flushes::OnceAtTheEnd); }
void BM_ReferencePackAppendsNoFlush(benchmark::State& state) { ReferencePackAppends(state, Flushes::None); }

}  // namespace

BENCHMARK(BM_RunIdentical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCompareWrite)->Unit(benchmark::kMillisecond);
// Arg and Iterations become part of the reported name, as in
// "BM_RunPackEntries/2000/iterations:3". Change a number here and the names in main must follow,
// or their lines silently disappear. The unit affects the console table only; the reporter keeps
// seconds.
BENCHMARK(BM_RunPackEntries)->Arg(kFiles)->Arg(kRerunPackEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RerunPackEntries)->Arg(kRerunPackEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferencePackAppends)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferencePackAppendsOneFlush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferencePackAppendsNoFlush)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Returns when all selected benchmarks have run, so the reporter has its times before the
    // lines below ask for them.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nWhole update run, %d entries:\n", kFiles);
    reporter.PrintRatio("rerun over identical loose files", "BM_RunIdentical", "BM_ReferenceCompare", 1.3);
    reporter.PrintRatio("changed loose files", "BM_RunChanged", "BM_ReferenceCompareWrite", 1.3);
    reporter.PrintRatio("I entries into a 20,000-record pack", "BM_RunPackEntries/2000/iterations:3",
                        "BM_ReferencePackAppendsOneFlush/iterations:3", 1.5);
    // Both sides handle the same 3,000 entries, so the ratio compares finding them identical with
    // applying them.
    reporter.PrintRatio("rerun of 3,000 I entries, all identical", "BM_RerunPackEntries/3000/iterations:3",
                        "BM_RunPackEntries/3000/iterations:3", 1.1);
    reporter.PrintTime("  reference with a flush per entry", "BM_ReferencePackAppends/iterations:3");
    reporter.PrintTime("  reference with one flush at the end", "BM_ReferencePackAppendsOneFlush/iterations:3");
    reporter.PrintTime("  reference without flushes", "BM_ReferencePackAppendsNoFlush/iterations:3");
    std::printf("%-40s %10.1f KiB  target %.1f KiB or less%s\n", "pack growth", g_packGrowth.grown / 1024.0,
                g_packGrowth.target / 1024.0, g_packGrowth.grown <= g_packGrowth.target ? "" : "  OVER TARGET");
    // The last benchmark's Workspace is still there; deleting it removes its folders from the
    // disk.
    delete g_workspace;
    benchmark::Shutdown();
    return 0;
}
