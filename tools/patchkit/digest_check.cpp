#include "tools/patchkit/digest_check.h"

#include <cstring>
#include <map>
#include <set>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/list_names.h"
#include "engine/product.h"
#include "engine/publisher_key.h"
#include "engine/set_order.h"
#include "engine/list_walk.h"
#include "engine/source_pack.h"
#include "engine/update_list.h"
#include "engine/update_set_check.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"
#include "platform/os_services.h"
#include "tools/patchkit/publisher_check.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The files that pass 1 checks, in its order, as the list names them, with the entry that
// checks each (-1: the list, checked before the first entry). A source pack that pass 1 finds
// unreadable is checked, and ends the pass.
std::vector<std::pair<std::string, int>> FilesTheRunReads(const UpdateList& list) {
    std::vector<std::pair<std::string, int>> names{{kUpdateListName, -1}};
    QuietSourcePacks packs;
    ListWalk walk(list, std::string(), packs);
    WalkStep step;
    while (walk.Next(&step)) {
        const std::string& name = step.Letter() == 'P' ? step.entry->name : step.entry->SourceName();
        if (name.empty() || (step.Letter() != 'P' && SourceInPack(step))) continue;
        if (FileExists(name.c_str())) names.push_back({name, step.index});
    }
    if (walk.Stopped()) names.push_back({packs.Unreadable(), walk.StoppedAt()});
    return names;
}

// The name of the set to run first from its file, when the file holds what its line says.
bool ReadEarlierSet(const DigestLine& line, std::string* name) {
    std::string bytes;
    uint8_t digest[kDigestBytes];
    Sha256 sha;
    return ReadSmallFile(kEarlierSetFileName, kMaxEarlierSetNameBytes + 2, &bytes) && bytes.size() == line.size &&
           sha.Update(bytes.data(), bytes.size()) && sha.Finish(digest) &&
           std::memcmp(digest, line.sha256, kDigestBytes) == 0 && ParseEarlierSetFile(bytes, name);
}

const DigestLine* EarlierSetLine(const DigestFile& sum) {
    for (const DigestLine& line : sum.files) {
        if (WindowsFoldedName(line.name) == WindowsFoldedName(kEarlierSetFileName)) return &line;
    }
    return nullptr;
}

}  // namespace

std::string EarlierSetNamed(const DigestFile& sum) {
    const DigestLine* line = EarlierSetLine(sum);
    std::string name;
    return line && ReadEarlierSet(*line, &name) ? name : std::string();
}

bool CheckUpdateSetDigests(const UpdateList& list, const std::string& keyDer, std::vector<DigestFinding>* findings, std::string* stopText,
                           int* stopEntry, DigestFile* sum) {
    *stopEntry = -1;
    *sum = DigestFile();
    sum->version = 0;
    auto stop = [&](const std::string& text) {
        if (stopText->empty()) *stopText = text;
    };
    auto damaged = [&](const std::string& kind, const std::string& name, const std::string& what) {
        findings->push_back({kind, what + Shown(name)});
        stop(DamagedUpdateSetText(Shown(name)));
    };
    if (!FileExists(kDigestFileName)) {
        if (keyDer.empty()) return true;
        stop(kNotFromPublisherText);
        return false;
    }
    std::string bytes;
    DigestFile parsed;
    if (!ReadSmallFile(kDigestFileName, kMaxDigestFileBytes, &bytes)) {
        damaged("damaged", kDigestFileName, "cannot be read or too large: ");
        return false;
    }
    // Only the stop: check words what the signature is on a line of its own (SignatureOf).
    if (!keyDer.empty() && SignatureOf(std::string(), keyDer) != SetSignature::Verifies) stop(kNotFromPublisherText);
    if (!ParseDigestFile(bytes, &parsed)) {
        damaged("damaged", kDigestFileName, "not in the format of the file: ");
        return false;
    }
    *sum = parsed;
    SumFit fit = FitOfSum(parsed, !keyDer.empty());
    if (fit == SumFit::FormatWithoutProduct) {
        findings->push_back({"not signed", "\"UpDate.sum\" is format 1, which names no product and guards nothing: "
                                           "Update.exe with the publisher's key refuses it"});
        stop(kNotFromPublisherText);
    } else if (fit == SumFit::OtherProduct) {
        findings->push_back({"product", "the set is made for " + Shown(parsed.product) + ", not for " + Shown(g_strProduct)});
        stop(kOtherProductText);
    }
    // Every line against its file; the run stops only for the files that it reads.
    std::set<std::string> listed, differing;
    for (const DigestLine& line : parsed.files) {
        listed.insert(WindowsFoldedName(line.name));
        CFileHandle file;
        uint64_t size = 0;
        uint8_t digest[kDigestBytes];
        std::string what;
        if (!file.OpenRead(line.name.c_str())) what = "missing or unreadable: ";
        else if (!DigestOfFile(file, &size, digest)) what = "cannot be read whole: ";
        else if (size != line.size)
            what = std::to_string(size) + " bytes, \"UpDate.sum\" says " + std::to_string(line.size) + ": ";
        else if (std::memcmp(digest, line.sha256, kDigestBytes) != 0) what = "the SHA-256 differs: ";
        if (what.empty()) continue;
        findings->push_back({"digest", what + Shown(line.name)});
        differing.insert(WindowsFoldedName(line.name));
    }
    // Read by the run right after "UpDate.sum", before the list, when it has its line.
    std::string earlier;
    if (const DigestLine* line = EarlierSetLine(parsed)) {
        if (!differing.count(WindowsFoldedName(line->name)) && !ReadEarlierSet(*line, &earlier))
            findings->push_back({"digest", "names no update set: " + Shown(line->name)});
        if (differing.count(WindowsFoldedName(line->name)) || earlier.empty()) stop(DamagedUpdateSetText(Shown(line->name)));
    }
    std::set<std::string> reported;
    for (const auto& read : FilesTheRunReads(list)) {
        std::string folded = WindowsFoldedName(read.first);
        bool unlisted = !listed.count(folded);
        if (unlisted && reported.insert(folded).second)
            findings->push_back({"digest", "the run reads it, but \"UpDate.sum\" has no line for it: " + Shown(read.first)});
        if ((unlisted || differing.count(folded)) && stopText->empty()) {
            *stopEntry = read.second;
            stop(DamagedUpdateSetText(Shown(read.first)));
        }
    }
    return stopText->empty();
}
