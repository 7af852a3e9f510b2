#include "tools/patchkit/digest_check.h"

#include <cstring>
#include <map>
#include <set>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/publisher_key.h"
#include "engine/source_pack.h"
#include "engine/update_list.h"
#include "engine/update_set_check.h"
#include "fileio/file_handle.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/os_services.h"
#include "tools/patchkit/tool_fs.h"

namespace {

constexpr char kListName[] = "UpDate.lst";

bool ReadWhole(const char* name, uint32_t limit, std::string* bytes) {
    CFileHandle file;
    if (!file.OpenRead(name)) return false;
    int64_t length = file.GetLength();
    if (length < 0 || length > limit) return false;
    bytes->assign(size_t(length), '\0');
    return length == 0 || file.ReadAt(0, &(*bytes)[0], uint32_t(length)) == length;
}

// The files that pass 1 checks, in its order, as the list names them.
std::vector<std::string> FilesTheRunReads() {
    std::vector<std::string> names{kListName};
    CPackFile* pack = nullptr;
    for (int i = 0; i < g_nEntryCount; ++i) {
        char letter = g_chCommand[i];
        if (letter == 'P') {
            SelectSourcePack(&pack, g_strArg1[i]);
            if (!g_strArg1[i].empty() && FileExists(g_strArg1[i].c_str())) names.push_back(g_strArg1[i]);
            continue;
        }
        const std::string* source = letter == 'I' ? &g_strArg2[i] : letter == 'C' || letter == 'R' ? &g_strArg1[i] : nullptr;
        if (!source || (pack && pack->FindPosition(source->c_str()) >= 0)) continue;
        if (FileExists(source->c_str())) names.push_back(*source);
    }
    ReleaseSourcePack(&pack);
    return names;
}

}  // namespace

bool CheckUpdateSetDigests(const std::string& keyDer, std::vector<DigestFinding>* findings, std::string* stopText) {
    auto stop = [&](const std::string& text) {
        if (stopText->empty()) *stopText = text;
    };
    auto damaged = [&](const std::string& kind, const std::string& name, const std::string& what) {
        findings->push_back({kind, what + Shown(name)});
        stop(DamagedUpdateSetText(Shown(name)));
    };
    if (!FileExists(kDigestFileName)) {
        if (keyDer.empty()) return true;
        findings->push_back({"not signed", "no \"UpDate.sum\", which Update.exe with the publisher's key requires"});
        stop(kNotFromPublisherText);
        return false;
    }
    std::string sum;
    std::vector<DigestLine> lines;
    if (!ReadWhole(kDigestFileName, kMaxDigestFileBytes, &sum)) {
        damaged("damaged", kDigestFileName, "cannot be read or too large: ");
        return false;
    }
    if (!keyDer.empty()) {
        std::string signature;
        if (!ReadWhole(kSignatureFileName, kMaxSignatureFileBytes, &signature)) {
            findings->push_back({"not signed", "no readable \"UpDate.sig\""});
            stop(kNotFromPublisherText);
        } else if (!VerifyPublisherSignature(keyDer, sum, signature)) {
            findings->push_back({"not signed", "\"UpDate.sig\" is no valid signature of \"UpDate.sum\" by this key"});
            stop(kNotFromPublisherText);
        }
    }
    if (!ParseDigestFile(sum, &lines)) {
        damaged("damaged", kDigestFileName, "not in the format of the file: ");
        return false;
    }
    std::map<std::string, const DigestLine*> byName;
    for (const DigestLine& line : lines) {
        byName[FoldedPackName(line.name)] = &line;
        CFileHandle file;
        uint64_t size = 0;
        uint8_t digest[kDigestBytes];
        if (!file.OpenRead(line.name.c_str())) {
            damaged("digest", line.name, "missing or unreadable: ");
        } else if (!DigestOfFile(file, &size, digest)) {
            damaged("digest", line.name, "cannot be read whole: ");
        } else if (size != line.size) {
            damaged("digest", line.name,
                    std::to_string(size) + " bytes, \"UpDate.sum\" says " + std::to_string(line.size) + ": ");
        } else if (std::memcmp(digest, line.sha256, kDigestBytes) != 0) {
            damaged("digest", line.name, "the SHA-256 differs: ");
        }
    }
    std::set<std::string> reported;
    for (const std::string& name : FilesTheRunReads()) {
        if (!byName.count(FoldedPackName(name)) && reported.insert(FoldedPackName(name)).second)
            damaged("digest", name, "the run reads it, but \"UpDate.sum\" has no line for it: ");
    }
    return stopText->empty();
}
