// patchkit check PATCH [INSTALL] [--json] [--publisher-key PUB.pem]: shows the update run's own
// plan (engine/update_run.h) of the set on the install, without writing anything: the stop it
// meets before the first write, or what it writes for each entry. Around the plan it explains
// the list as the reader takes it, every file that differs from "UpDate.sum", the deltas, and
// packs worth compacting; with the publisher's key, also whether the set's Update.exe carries
// it and whether "UpDate.sig" verifies with it.
#include <algorithm>
#include <cstdio>
#include <map>

#include "engine/delta_records.h"
#include "engine/error_prompt.h"
#include "engine/full_path.h"
#include "engine/list_names.h"
#include "engine/product.h"
#include "engine/publisher_key.h"
#include "engine/run_host.h"
#include "engine/source_pack.h"
#include "engine/stop_text.h"
#include "engine/update_list.h"
#include "engine/update_run.h"
#include "engine/update_set_check.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/digest_check.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/pack_survey_text.h"
#include "tools/patchkit/publisher_check.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The run's plan seen through a host that answers its first prompt Cancel and keeps its text and
// the file error behind it.
class ForesightHost : public RunHost {
public:
    explicit ForesightHost(const std::string& folder) : m_folder(folder) {}
    std::string prompt;
    uint32_t error = 0;
    std::string GetInstallFolderText() override { return m_folder; }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void SetProgressStep(int) override {}
    int ShowMessage(bool, const std::string& text, const char*, unsigned) override {
        if (prompt.empty()) prompt = text;
        return IDCANCEL;
    }
    void CloseDialog() override {}
    void FileErrorMet(const std::string&, uint32_t code) override {
        if (prompt.empty()) error = code;
    }

private:
    std::string m_folder;
};

struct Finding {
    int line;  // 0: the list as a whole
    std::string kind;
    std::string text;  // the console's text
};

class ListCheck {
public:
    ListCheck(const std::string& patch, const std::string& install, const std::string& publisherKey)
        : m_patch(patch), m_install(install), m_publisherKey(publisherKey) {}

    // The exit status.
    int Run(bool json);

private:
    void Report(int line, const std::string& kind, const std::string& text) { m_findings.push_back({line, kind, text}); }
    void StopsWith(const std::string& text) {
        if (!m_bStopped) m_stopText = text;
        m_bStopped = true;
    }
    bool ReadList();
    void ExplainPieces(const std::vector<ListPiece>& pieces);
    // Why the reader would refuse the list, if it would.
    void ExplainLoad(const std::vector<ListPiece>& pieces);
    void CheckEncodings();
    void CheckSourcePacks();
    void ReportSum();
    void ReportDeltas(const UpdateRun& run);
    void ReportStop(const UpdateRun& run, const PlannedStop& stop, const ForesightHost& host);
    void ReportWrites(const UpdateRun& run, const RunPlan& plan);
    void ReportPackWear(const std::map<std::string, PackGrowth>& packGrowth);
    int Finish(bool json);
    int LineOf(const UpdateRun& run, int entry) const { return entry >= 0 && entry < run.List().Count() ? run.List()[entry].line : 0; }
    // A full path below the install folder, named as the tool names files below a folder it was
    // given (NamedIn).
    std::string InInstall(const std::string& full) const {
        if (m_folder.empty() || full.compare(0, m_folder.size(), m_folder) != 0) return Shown(full);
        return Shown(NamedIn(m_install, full.substr(m_folder.size())));
    }

    std::string m_patch;
    std::string m_install;
    std::string m_publisherKey;  // DER, or empty
    std::string m_folder;  // the install folder text, ending in a separator
    std::string m_listBytes;
    UpdateList m_list;  // as the reader takes the list, for the explanations
    int m_accepted = 0;  // entries that the reader takes, before the list's own limits
    std::vector<Finding> m_findings;
    bool m_bStopped = false;
    std::string m_stopText;
    bool m_bAnyWrite = false;
    DigestFile m_sum;  // "UpDate.sum" as read; version 0 without one
};

bool ListCheck::ReadList() {
    CFileHandle file;
    ContentRef content;
    if (!OpenContent(kUpdateListName, file, &content)) return false;
    m_listBytes.assign(content.size, '\0');
    return content.size == 0 || file.ReadAt(0, &m_listBytes[0], content.size) == content.size;
}

void ListCheck::ExplainPieces(const std::vector<ListPiece>& pieces) {
    if (m_listBytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        Report(1, "warning",
               "the list begins with a UTF-8 byte-order mark: Update.exe drops its first line; save it as "
               "Shift-JIS (code page 932)");
    // Text mode ends the file at a byte 0x1A: what follows is never read.
    size_t end = m_listBytes.find('\x1A');
    if (end != std::string::npos && m_listBytes.find_first_not_of("\x1A\r\n\t ", end) != std::string::npos)
        Report(int(std::count(m_listBytes.begin(), m_listBytes.begin() + std::ptrdiff_t(end), '\n')) + 1, "warning",
               "a byte 0x1A ends the list here for Update.exe (text mode): the lines after it are never read");
    for (size_t p = 0; p < pieces.size(); ++p) {
        const ListPiece& piece = pieces[p];
        if (piece.cut && !piece.continued) {
            size_t count = 1;
            while (p + count < pieces.size() && pieces[p + count].continued) ++count;
            Report(piece.line, "cut",
                   "longer than " + std::to_string(kListPieceBytes) + " bytes: read as " + std::to_string(count) + " pieces, each one a line of its own");
        }
        std::string what = piece.continued ? "dropped (a further piece)" : "dropped";
        if (ColumnsTaken(piece) < 0) {
            Report(piece.line, what, DropReason(piece) + ": " + ShownPiece(piece));
            continue;
        }
        int used = KindOf(piece.letter) == 'I' ? 3 : piece.letter == 'E' || piece.letter == 'N' ? 0 : 1;
        if (piece.words > used) {
            int dropped = piece.words - used;
            std::string kept = used == 0 ? std::string(1, piece.letter) + " takes no field"
                                         : std::string(1, piece.letter) + " uses " + FieldsShown(piece, used);
            Report(piece.line, used == 0 ? "ignored" : "field cut",
                   kept + "; " + std::to_string(dropped) + (dropped == 1 ? " more field" : " more fields") +
                       " dropped (fields are split at blanks and tabs)");
        }
    }
}

void ListCheck::ExplainLoad(const std::vector<ListPiece>& pieces) {
    for (const ListPiece& piece : pieces) {
        if (ColumnsTaken(piece) >= 0) ++m_accepted;
    }
    std::string count = std::to_string(m_accepted) + " of " + std::to_string(MAX_UPDATE_ENTRIES);
    if (m_accepted > MAX_UPDATE_ENTRIES) {
        Report(0, "entries", count + ": too many, Update.exe refuses the list");
        return;
    }
    Report(0, "entries", count);
    if (ParseUpdateList(m_listBytes, &m_list)) return;
    if (m_accepted == 0) Report(0, "refused", "no entry: Update.exe refuses the list");
    for (const ListPiece& piece : pieces) {
        if (ColumnsTaken(piece) >= 0 && !EntryNamesStayInside(EntryOf(piece)))
            Report(piece.line, "refused", "a name leaves its folder, so Update.exe refuses the whole list: " + ShownPiece(piece));
    }
}

// A P entry that names no file: its entries' sources are looked up as loose files.
void ListCheck::CheckSourcePacks() {
    for (const ListEntry& entry : m_list.entries) {
        if (entry.letter == 'P' && !entry.name.empty() && !FileExists(entry.name.c_str()))
            Report(entry.line, "warning", "no such source pack; sources are looked up as files: " + Shown(entry.name));
    }
}

void ListCheck::CheckEncodings() {
    for (const ListEntry& entry : m_list.entries) {
        for (const std::string* name : {&entry.name, &entry.source}) {
            if (!LooksLikeUtf8(*name) || FileExists(name->c_str())) continue;
            if (!m_folder.empty() && FileExists((m_folder + *name).c_str())) continue;
            Report(entry.line, "warning",
                   "the name is UTF-8, not code page 932, and names no file: " + ShownUtf8(*name));
        }
    }
}

// Each delta with its size and the size of what it makes.
void ListCheck::ReportDeltas(const UpdateRun& run) {
    for (int i = 0; i < run.List().Count(); ++i) {
        const GuardLine* record = run.DeltaRecord(i);
        int64_t size = run.SourceSize(i);
        if (!record || size < 0) continue;
        const ListEntry& entry = run.List()[i];
        std::string what = entry.letter == kLooseDeltaLetter ? "D " + Shown(entry.name)
                                                             : "J " + Shown(entry.name) + " " + Shown(entry.entry);
        Report(entry.line, "delta", what + ": delta " + std::to_string(size) + " bytes \u2192 " +
                                        std::to_string(record->newSize) + " bytes");
    }
}

// The format of "UpDate.sum" and the product it names.
void ListCheck::ReportSum() {
    if (m_sum.version == 1) Report(0, "sum", "\"UpDate.sum\" format 1: no product, no guard lines");
    if (m_sum.version >= 2)
        Report(0, "sum", "\"UpDate.sum\" format " + std::to_string(m_sum.version) + ", product " + Shown(m_sum.product) +
                             ", guard lines: " + std::to_string(m_sum.guards.size()));
    if (m_sum.version >= kDeltaDigestFormat)
        Report(0, "sum", "format 3 carries deltas: an Update.exe that applies formats 1 and 2 only stops on it before "
                         "any change, naming \"UpDate.sum\" as damaged");
}

// The plan's stop as findings: what stops the run, where.
void ListCheck::ReportStop(const UpdateRun& run, const PlannedStop& stop, const ForesightHost& host) {
    int line = LineOf(run, stop.entry);
    const std::string inEntry = stop.packEntry.empty() ? "" : " > " + Shown(stop.packEntry);
    const std::string name = line > 0 ? Shown(run.List()[stop.entry].name) : InInstall(stop.file);
    const std::string tooLong = "the path would pass " + std::to_string(kMaxFullPath) + " bytes: " + name;
    switch (stop.kind) {
        case PlannedStop::SetRefused:
        case PlannedStop::ListRefused: break;  // the findings of the list and the sum say why
        case PlannedStop::DeltaUnrecorded:
            Report(0, "refused", "a D or J entry without its record in \"UpDate.sum\" format 3: the set is damaged");
            break;
        case PlannedStop::SourceMissing:
            Report(line, "source missing",
                   Shown(stop.file) + (stop.sourcePack.empty() ? "" : " (neither in " + Shown(stop.sourcePack) + " nor a file)"));
            break;
        case PlannedStop::Prompt:
            if (!host.prompt.empty()) Report(line, IsHeldError(host.error) ? "in use" : "prompt", ShownMixed(host.prompt));
            break;
        case PlannedStop::DestinationMissing:
            Report(line, "destination missing", stop.pathFits ? name : tooLong);
            break;
        case PlannedStop::DamagedPack:
            if (stop.file.empty())
                Report(line, "damaged pack", "a pack held in pass 3 is damaged");
            else if (!stop.pathFits)
                Report(line, "destination missing", tooLong);
            else if (!HasPackSignatureAt(stop.file))
                Report(line, "not a pack", "no signature \"QVR001\": " + name);
            else
                Report(line, "damaged pack", "its index does not lie whole inside the file: " + name);
            break;
        case PlannedStop::OtherVersion:
            Report(line, "other version",
                   "holds neither the content the set was made from nor the one it brings: " + InInstall(stop.file) + inEntry);
            break;
        case PlannedStop::EarlierSetMissing:
            Report(line, "earlier set",
                   "does not hold yet what " + Shown(stop.earlierSet) + ", the set to run first, brings: " +
                       InInstall(stop.file) + inEntry);
            break;
        case PlannedStop::WrongBase:
            Report(line, "wrong base",
                   "an earlier entry leaves neither the delta's base nor what it makes in " + InInstall(stop.file) + inEntry);
            break;
        case PlannedStop::PackTooLarge: Report(line, "pack limit", "the pack would pass 2 GiB: " + InInstall(stop.file)); break;
        case PlannedStop::ShortOfSpace:
            Report(line, "free space", std::to_string(stop.shortBy) + " more bytes are needed on the install volume");
            break;
    }
    // The text as the run shows it (patchkit apply prints it so too).
    StopsWith(ShownMixed(stop.text));
}

// What the run writes for each entry, in the plan's words.
void ListCheck::ReportWrites(const UpdateRun& run, const RunPlan& plan) {
    for (size_t i = 0; i < plan.writes.size(); ++i) {
        const ListEntry& entry = run.List()[int(i)];
        bool loose = KindOf(entry.letter) != 'I';
        const char* verb = nullptr;
        switch (plan.writes[i]) {
            case PlannedWrite::Nothing: continue;
            case PlannedWrite::Identical: verb = "identical"; break;
            case PlannedWrite::Create: verb = "create"; break;
            case PlannedWrite::Replace: verb = "replace"; break;
            case PlannedWrite::Add: verb = "add"; break;
            case PlannedWrite::Repoint: verb = "repoint"; break;
            case PlannedWrite::Delta: verb = loose ? "replace" : "repoint"; break;
        }
        Report(entry.line, verb,
               std::string(1, entry.letter) + " " + Shown(entry.name) + (loose ? "" : " " + Shown(entry.entry)));
    }
    m_bAnyWrite = plan.WritesAnything();
}

int ListCheck::Run(bool json) {
    std::string patch;
    for (const std::string* place : {&m_patch, &m_install}) {
        if (place->empty()) continue;
        if (!FullFolderPath(*place, place == &m_patch ? &patch : &m_folder)) {
            PrintErr("patchkit: no such folder: " + Shown(*place) + "\n");
            return kExitUsage;
        }
    }
    // Update.exe runs in its update set: the list and the sources are relative to it.
    if (!ChangeFolder(patch)) {
        PrintErr("patchkit: cannot enter the folder: " + Shown(m_patch) + "\n");
        return kExitUsage;
    }
    if (ReadList()) {
        std::vector<ListPiece> pieces = ReadListPieces(m_listBytes);
        ExplainPieces(pieces);
        ExplainLoad(pieces);
        CheckEncodings();
        CheckSourcePacks();
    } else {
        Report(0, "refused", "\"UpDate.lst\" cannot be read");
    }
    // Every file that differs from "UpDate.sum", not only the first that stops the run.
    std::vector<DigestFinding> digests;
    std::string unused;
    int unusedEntry = -1;
    CheckUpdateSetDigests(m_list, m_publisherKey, &digests, &unused, &unusedEntry, &m_sum);
    // The dialog refuses such a folder before the run starts.
    std::string notInstall = m_folder.empty() ? std::string() : InstallFolderRefusal(m_folder, patch);
    bool refusedFolder = !notInstall.empty();

    ForesightHost host(m_folder);
    // With the publisher's key, the run that check shows is that of a program carrying it.
    g_strPublisherKey = m_publisherKey;
    RunPlan plan;
    {
        UpdateRun run(host);
        plan = run.Plan(m_folder.empty() || refusedFolder);
        ReportDeltas(run);
        ReportSum();
        for (const DigestFinding& finding : digests) Report(0, finding.kind, finding.text);
        if (plan.stops) {
            ReportStop(run, plan.stop, host);
        } else if (refusedFolder) {
            StopsWith(notInstall);
        } else if (!m_folder.empty()) {
            ReportWrites(run, plan);
        }
    }
    // The run's held files and loaded packs go before the packs are surveyed: one pack's index
    // is held at a time.
    if (!m_bStopped && !m_folder.empty()) ReportPackWear(plan.packGrowth);
    return Finish(json);
}

// A pack only grows: one whose dead bytes would outweigh the live ones is worth compacting.
void ListCheck::ReportPackWear(const std::map<std::string, PackGrowth>& packGrowth) {
    for (const auto& grown : packGrowth) {
        PackSurvey survey;
        std::string error;
        if (grown.second.bytes == 0 || !SurveyPack(grown.first, &survey, &error)) continue;
        int64_t length = survey.layout.fileLength + int64_t(grown.second.bytes);
        int64_t dead = int64_t(survey.deadBytes) + int64_t(grown.second.freed);
        if (dead > length - dead)
            Report(0, "warning",
                   "the pack would hold more dead bytes (" + std::to_string(dead) + ") than live ones (" +
                       std::to_string(length - dead) + "); pack compact makes it small again: " + InInstall(grown.first));
    }
}

int ListCheck::Finish(bool json) {
    // What the findings come to, by kind in the order each kind first came, before the
    // closing text (and the key's two lines): a list of thousands of lines is judged from here.
    // The entry count is a total already.
    std::vector<std::pair<std::string, size_t>> totals;
    for (const Finding& f : m_findings) {
        if (f.kind == "entries") continue;
        auto known = std::find_if(totals.begin(), totals.end(), [&](const auto& total) { return total.first == f.kind; });
        if (known == totals.end()) totals.push_back({f.kind, 1});
        else ++known->second;
    }
    size_t counted = m_findings.size();
    // With the publisher's key: whether Update.exe of the set will check the signature at all,
    // and whether the signature is good, said either way, last before the closing text. A set
    // whose program does not carry the key fails even when nothing else stops it.
    std::string keyFields;  // for --json, only with the key
    bool programCarriesKey = true;
    if (!m_publisherKey.empty()) {
        ProgramKey programKey = ProgramKeyOf(std::string(), m_publisherKey);
        Wording key = WordsFor(programKey), signature = WordsFor(SignatureOf(std::string(), m_publisherKey));
        Report(0, "publisher key", key.text);
        Report(0, "signature", signature.text);
        keyFields = ",\n\"publisherKey\":" + JsonString(key.word) + ",\"signature\":" + JsonString(signature.word);
        programCarriesKey = programKey == ProgramKey::Carried;
    }
    // Without the install folder only the list and the sources are known.
    std::string result = m_bStopped         ? m_stopText
                         : m_folder.empty() ? "the list and its sources pass; give INSTALL to check the rest"
                                            : ClosingText(m_bAnyWrite);
    if (json) {
        std::string out = "{\"findings\":[";
        for (size_t i = 0; i < m_findings.size(); ++i) {
            const Finding& f = m_findings[i];
            out += std::string(i ? "," : "") + "\n{\"line\":" + std::to_string(f.line) + ",\"kind\":" +
                   JsonString(f.kind) + ",\"text\":" + JsonString(f.text) + "}";
        }
        out += "],\n\"entries\":" + std::to_string(m_accepted) + ",\"totals\":{";
        for (size_t i = 0; i < totals.size(); ++i)
            out += (i ? "," : "") + JsonString(totals[i].first) + ":" + std::to_string(totals[i].second);
        out += "},\"result\":" +
               JsonString(m_bStopped ? "stop" : m_folder.empty() ? "sources found" : "closing") + ",\"text\":" + JsonString(result) +
               keyFields + "}\n";
        PrintOut(out);
    } else {
        std::string out;
        for (size_t k = 0; k <= m_findings.size(); ++k) {
            if (k == counted) {
                out += "totals:";
                for (size_t i = 0; i < totals.size(); ++i)
                    out += (i ? ", " : " ") + std::to_string(totals[i].second) + " " + totals[i].first;
                out += totals.empty() ? " nothing found\n" : "\n";
            }
            if (k == m_findings.size()) break;
            const Finding& f = m_findings[k];
            out += (f.line > 0 ? "line " + std::to_string(f.line) + ": " : std::string()) + f.kind + ": " + f.text + "\n";
        }
        out += std::string(m_bStopped ? "stop: " : m_folder.empty() ? "result: " : "closing: ") + result + "\n";
        PrintOut(out);
    }
    return m_bStopped || !programCarriesKey ? kExitFailed : kExitOk;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> places;
    std::string keyPath, key;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") json = true;
        else if (args[i] == "--publisher-key" && i + 1 < args.size()) keyPath = args[++i];
        else if (args[i] == "--product" && i + 1 < args.size()) g_strProduct = args[++i];
        else if (args[i].compare(0, 2, "--") == 0) return UnknownOption(args[i]);
        else places.push_back(args[i]);
    }
    if (places.empty() || places.size() > 2) return Usage();
    if (!keyPath.empty()) {
        CFileHandle file;
        ContentRef content;
        std::string pem;
        uint8_t point[64];
        if (OpenContent(keyPath.c_str(), file, &content) && content.size < (1u << 20)) {
            pem.assign(content.size, '\0');
            if (content.size && file.ReadAt(0, &pem[0], content.size) != content.size) pem.clear();
        }
        if (!DerFromPem(pem, "PUBLIC KEY", &key) || !P256PointFromSubjectPublicKeyInfo(key, point)) {
            // Update.exe reads this one form; openssl writes it from any P-256 key.
            PrintErr("patchkit: not a P-256 public key in the form Update.exe reads (PEM, a named curve, the point "
                     "uncompressed): " + Shown(keyPath) + "\npatchkit: openssl pkey -pubin -in PUB.pem -ec_conv_form "
                     "uncompressed -ec_param_enc named_curve -out KEY.pem writes that form\n");
            return kExitUsage;
        }
    }
    ListCheck check(places[0], places.size() == 2 ? places[1] : std::string(), key);
    return check.Run(json);
}
