// The path from an update set's "UpDate.sum" and list to a rebuilt delta: arbitrary bytes as
// "UpDate.sum", then after a zero byte the list, then after another the delta that every D or
// J entry of the list reads. Where the sum parses and records the list's deltas, each delta is
// rebuilt against a fixed base as pass 4 rebuilds it, into a file, and checked against its
// record: whatever the inputs, the rebuild ends with an outcome, writes no more than the
// recorded size, and one that is Done wrote exactly the recorded content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "engine/delta_rebuild.h"
#include "engine/delta_records.h"
#include "engine/digest_file.h"
#include "engine/update_list.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"

namespace {

// Larger records are not rebuilt here: the fuzzer looks for faults, not for disk space.
constexpr uint64_t kMaxContent = 1u << 20;

std::string Scratch(const char* name) { return "/tmp/delta_record_fuzz." + std::to_string(getpid()) + "." + name; }

bool WriteWhole(const std::string& path, const std::string& bytes, CFileHandle& file) {
    return file.OpenWrite(path.c_str()) && file.SetLength(0) &&
           file.Write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

std::string Base() {
    std::string base(4096, '\0');
    for (size_t i = 0; i < base.size(); ++i) base[i] = char((i * 2654435761u) >> 24);
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t first = input.find('\0');
    size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    if (second == std::string::npos) return 0;
    DigestFile sum;
    UpdateList list;
    if (!ParseDigestFile(input.substr(0, first), &sum) ||
        !ParseUpdateList(input.substr(first + 1, second - first - 1), &list) || !HoldsDeltas(list) ||
        !DeltasRecorded(list, sum.version, sum.guards))
        return 0;

    static CFileHandle baseFile;
    static const bool baseWritten = WriteWhole(Scratch("base"), Base(), baseFile);
    CFileHandle deltaFile, into;
    std::string delta = input.substr(second + 1);
    if (!baseWritten || !WriteWhole(Scratch("delta"), delta, deltaFile) || !into.OpenWrite(Scratch("into").c_str()))
        std::abort();
    ContentRef base{&baseFile, 0, uint32_t(Base().size())}, deltaContent{&deltaFile, 0, uint32_t(delta.size())};
    for (const ListEntry& entry : list.entries) {
        const GuardLine* record = DeltaRecordOf(sum.guards, entry);
        if (!IsDeltaLetter(entry.letter)) continue;
        if (!record || record->absentBefore) std::abort();  // DeltasRecorded said otherwise
        if (record->newSize > kMaxContent || !into.SetLength(0)) continue;
        RebuildOutcome outcome = RebuildDeltaContent(base, deltaContent, *record, into, 0);
        int64_t written = into.GetLength();
        if (written < 0 || uint64_t(written) > record->newSize) std::abort();
        if (outcome == RebuildOutcome::Done) {
            ContentRef made{&into, 0, uint32_t(written)};
            if (uint64_t(written) != record->newSize || !HoldsDeltaContent(made, *record)) std::abort();
        } else if (outcome != RebuildOutcome::Damaged && outcome != RebuildOutcome::Failed) {
            std::abort();
        }
    }
    return 0;
}
