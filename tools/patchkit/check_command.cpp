// patchkit check PATCH [INSTALL] [--json] [--publisher-key PUB.pem]: reads the update set's
// list exactly as Update.exe does and tells what each pass would make of it, without writing
// anything; with the publisher's key, also whether the set's Update.exe carries it and
// whether "UpDate.sig" verifies with it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "engine/content_pack.h"
#include "engine/destination_preflight.h"
#include "engine/digest_file.h"
#include "engine/error_prompt.h"
#include "engine/list_names.h"
#include "engine/run_host.h"
#include "engine/full_path.h"
#include "engine/list_walk.h"
#include "engine/product.h"
#include "engine/publisher_key.h"
#include "engine/source_pack.h"
#include "engine/stop_text.h"
#include "engine/update_list.h"
#include "engine/version_guard.h"
#include "engine/delta_records.h"
#include "engine/update_set_check.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/digest_check.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/pack_survey_text.h"
#include "tools/patchkit/publisher_check.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// The run's own check before its first write, seen through a host that answers its first
// prompt Cancel and keeps its text.
class ForesightHost : public RunHost {
public:
    std::string prompt;
    std::string GetInstallFolderText() override { return std::string(); }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void SetProgressStep(int) override {}
    int ShowMessage(bool, const std::string& text, const char*, unsigned) override {
        if (prompt.empty()) prompt = text;
        return IDCANCEL;
    }
    void CloseDialog() override {}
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
    void Stops(Stop stop) { StopsWith(StopText(stop)); }
    void StopsWith(const std::string& text) {
        if (!m_bStopped) m_stopText = text;
        m_bStopped = true;
    }
    bool ReadList();
    void ExplainPieces(const std::vector<ListPiece>& pieces);
    // Whether Update.exe takes the list; the findings say why not.
    bool CheckLoad(const std::vector<ListPiece>& pieces);
    void ForeseeRefusedList();
    void CheckEncodings();
    // The walk over the list, with a missing source or an unreadable source pack before
    // stopEntry stopping the run.
    void CheckSources(int stopEntry);
    void CheckDestinations();
    void ReportSum();
    void ForeseeGuard();
    void ForeseeBeforeApplying();
    std::string AsTheRunDecides(int i, const std::string& verb, const char* written) const;
    std::vector<bool> m_writes;  // per entry, as the run's check before its first write decided
    void PredictWrites();
    void ReportPackWear();
    void PredictLoose(const WalkStep& step);
    void PredictDelta(const WalkStep& step);
    void ReportDeltas();
    void PredictPackEntry(const WalkStep& step);
    void Prompt(int line, const std::string& fullPath, uint32_t code);
    int Finish(bool json);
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
    UpdateList m_list;
    int m_accepted = 0;  // entries that the reader takes, before the list's own limits
    QuietSourcePacks m_sourcePacks;
    std::vector<WalkStep> m_steps;  // the walk over the list, as far as pass 1 goes
    std::vector<Finding> m_findings;
    bool m_bStopped = false;
    std::string m_stopText;
    bool m_bAnyWrite = false;
    // What earlier entries of pass 4 will have written: file or pack + folded entry name (files
    // by m_keys), to the identity of the content.
    std::map<std::string, std::string> m_written;
    std::map<std::string, std::unique_ptr<CPackFile>> m_destinationPacks;
    // By file, the last C or R entry so far that leaves the file holding its source, or
    // kRebuiltWhole for a D entry that rebuilds it.
    static constexpr int kRebuiltWhole = -2;
    std::map<std::string, int> m_wholeWrites;
    PackKeys m_keys;  // the file that a full path names, whatever its spelling
    PackUpdates m_packs;  // the destination packs as pass 3 loads them
    std::map<std::string, PackCheck> m_packChecks;
    std::set<std::string> m_heldPacks;
    std::vector<int64_t> m_sourceSizes;
    DigestFile m_sum;  // "UpDate.sum" as read; version 0 without one
    std::map<std::string, PackGrowth> m_packGrowth;  // as the run reckons it, by full path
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

bool ListCheck::CheckLoad(const std::vector<ListPiece>& pieces) {
    for (const ListPiece& piece : pieces) {
        if (ColumnsTaken(piece) >= 0) ++m_accepted;
    }
    std::string count = std::to_string(m_accepted) + " of " + std::to_string(MAX_UPDATE_ENTRIES);
    if (m_accepted > MAX_UPDATE_ENTRIES) {
        Report(0, "entries", count + ": too many, Update.exe refuses the list");
        return false;
    }
    Report(0, "entries", count);
    if (ParseUpdateList(m_listBytes, &m_list)) return true;
    if (m_accepted == 0) Report(0, "refused", "no entry: Update.exe refuses the list");
    for (const ListPiece& piece : pieces) {
        if (ColumnsTaken(piece) >= 0 && !EntryNamesStayInside(EntryOf(piece)))
            Report(piece.line, "refused", "a name leaves its folder, so Update.exe refuses the whole list: " + ShownPiece(piece));
    }
    return false;
}

// The list is parsed only once it has passed its check against "UpDate.sum" (and that file its
// own): a set found damaged before the first entry stops the run before its list is refused.
void ListCheck::ForeseeRefusedList() {
    std::vector<DigestFinding> digests;
    std::string digestStop;
    int digestStopEntry = -1;
    if (!CheckUpdateSetDigests(m_list, m_publisherKey, &digests, &digestStop, &digestStopEntry, &m_sum) &&
        digestStopEntry < 0) {
        for (const DigestFinding& finding : digests) Report(0, finding.kind, finding.text);
        StopsWith(digestStop);
    }
    Stops(Stop::ListFailed);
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

void ListCheck::CheckSources(int stopEntry) {
    m_sourceSizes.assign(size_t(m_list.Count()), -1);
    ListWalk walk(m_list, m_folder, m_sourcePacks);
    WalkStep step;
    std::string packNamed;  // by the last P entry, whether or not its file exists
    while (walk.Next(&step)) {
        m_steps.push_back(step);
        const ListEntry& entry = *step.entry;
        if (entry.letter == 'P') {
            packNamed = entry.name;
            if (!entry.name.empty() && !FileExists(entry.name.c_str()))
                Report(entry.line, "warning", "no such source pack; sources are looked up as files: " + Shown(entry.name));
            continue;
        }
        if (entry.SourceName().empty()) continue;
        m_sourceSizes[size_t(step.index)] = SourceSize(step);
        if (!SourceExists(step)) {
            std::string where = packNamed.empty() ? "" : " (neither in " + Shown(packNamed) + " nor a file)";
            Report(entry.line, "source missing", Shown(entry.SourceName()) + where);
            if (step.index < stopEntry) Stops(Stop::SourceMissing);
            continue;
        }
        // Pass 1 holds each source: one that is there but does not open (another program
        // writes it) is asked about by its name in the set, before any destination is looked at.
        CFileHandle source;
        ContentRef content;
        SetLastSystemError(0);
        if (step.index < stopEntry && !OpenEntrySource(step, source, &content))
            Prompt(entry.line, entry.SourceName(), GetLastSystemError());
    }
    if (!walk.Stopped()) return;
    // A source pack that is there but cannot be read whole: pass 1 asks about it and, answered
    // Cancel, stops there.
    const ListEntry& entry = m_list[walk.StoppedAt()];
    if (walk.StoppedAt() >= stopEntry) return;
    uint32_t code = m_sourcePacks.UnreadableError() ? m_sourcePacks.UnreadableError() : ERROR_INVALID_DATA;
    Report(entry.line, "prompt", ShownMixed(FileErrorPromptText(entry.name.c_str(), code, SystemErrorText(code))));
    Stops(Stop::Cancelled);
}

void ListCheck::CheckDestinations() {
    for (int pass = 2; pass <= 3; ++pass) {
        for (const WalkStep& step : m_steps) {
            char letter = KindOf(step.Letter());  // D is checked as R, J as I
            bool checked = pass == 2 ? letter == 'R' || letter == 'I' : letter == 'I';
            if (!step.checking || !checked) continue;
            const std::string& name = step.entry->name;
            int line = step.entry->line;
            const std::string& full = step.fullPath;
            if (!step.pathFits) {
                Report(line, "destination missing", "the path would pass " + std::to_string(kMaxFullPath) + " bytes: " + Shown(name));
                Stops(pass == 2 ? Stop::DestinationMissing : Stop::DamagedPack);
            } else if (pass == 2 && !FileExists(full.c_str())) {
                Report(line, "destination missing", Shown(name));
                Stops(Stop::DestinationMissing);
            } else if (pass == 3) {
                // Each pack is loaded, and reported, once.
                if (m_packChecks.count(full)) continue;
                PackCheck check = m_packChecks[full] = CheckDestinationPack(m_packs, full);
                if (check == PackCheck::Held) m_heldPacks.insert(full);
                if (check != PackCheck::Damaged) continue;
                if (!HasPackSignatureAt(full)) {
                    Report(line, "not a pack", "no signature \"QVR001\": " + Shown(name));
                } else {
                    Report(line, "damaged pack", "its index does not lie whole inside the file: " + Shown(name));
                }
                Stops(Stop::DamagedPack);
            }
        }
    }
}

// Each delta with its size and the size of what it makes; the growth of the run's sums is the
// content's, not the delta's.
void ListCheck::ReportDeltas() {
    for (const WalkStep& step : m_steps) {
        const GuardLine* record = DeltaRecordOf(m_sum.guards, *step.entry);
        if (!record) continue;
        int64_t& size = m_sourceSizes[size_t(step.index)];
        const ListEntry& entry = *step.entry;
        std::string what = entry.letter == kLooseDeltaLetter ? "D " + Shown(entry.name)
                                                             : "J " + Shown(entry.name) + " " + Shown(entry.entry);
        if (size >= 0)
            Report(entry.line, "delta", what + ": delta " + std::to_string(size) + " bytes \u2192 " +
                                            std::to_string(record->newSize) + " bytes");
        size = int64_t(record->newSize);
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

// The guard of the set, through the run's own check: a destination that holds neither the
// content the set was made from nor the content it brings stops the run.
void ListCheck::ForeseeGuard() {
    ForesightHost host;
    GuardCheck guard = CheckVersionGuard(
        host, m_packs, m_folder, m_sum.guards,
        [this](const GuardLine& line) {
            for (const ListEntry& entry : m_list.entries) {
                if (DeltaRecordOf(m_sum.guards, entry) == &line) return true;
            }
            return false;
        },
        EarlierSetNamed(m_sum));
    if (guard.outcome == GuardCheck::Cancelled) {
        Report(0, "in use", ShownMixed(host.prompt));
        return Stops(Stop::Cancelled);
    }
    if (guard.outcome == GuardCheck::Passed) return;
    std::string where = InInstall(guard.file) + (guard.entry.empty() ? "" : " > " + Shown(guard.entry));
    if (guard.outcome == GuardCheck::EarlierSetMissing)
        Report(0, "earlier set", "does not hold yet what " + Shown(guard.earlierSet) + ", the set to run first, brings: " + where);
    else
        Report(0, "other version", "holds neither the content the set was made from nor the one it brings: " + where);
    guard.earlierSet = Shown(guard.earlierSet);
    // The stop text is Update.exe's, with the full path it would show.
    std::string fullPath = guard.file, entry = guard.entry;
    guard.file = Shown(guard.file);
    guard.entry = Shown(guard.entry);
    StopsWith(GuardStopText(guard, NamesADeltaBase(m_steps, fullPath, entry)));
}

// What the run finds before its first write: destinations in use, packs held in pass 3 and
// damaged, packs past their limit, too little free space.
void ListCheck::ForeseeBeforeApplying() {
    ForesightHost host;
    // Sources as the run finds them: the source pack of the walk first, else the loose file.
    auto namedSource = [](const WalkStep& step, CFileHandle& own, ContentRef* content) {
        return OpenEntrySource(step, own, content);
    };
    // On POSIX, with "UpDate.sum", the run writes loose files through a checked copy beside them.
    bool checkedCopies = m_sum.version > 0 && !HeldFilesKeepWritersOut();
    // The run's own decisions, deltas included (a destination that holds what its delta makes).
    int wrongBase = -1;
    std::vector<bool> decided = DecideWrites(
        m_packs, m_steps, namedSource, [this](const WalkStep& step) { return DeltaRecordOf(m_sum.guards, *step.entry); },
        &wrongBase);
    if (wrongBase >= 0) {
        // The run names the file of the set that holds the delta.
        const WalkStep& step = m_steps[size_t(wrongBase)];
        CFileHandle own;
        ContentRef content;
        bool fromPack = false;
        OpenEntrySource(step, own, &content, &fromPack);
        const ListEntry& entry = *step.entry;
        Report(entry.line, "wrong base",
               "an earlier entry leaves neither the delta's base nor what it makes in " + InInstall(step.fullPath) +
                   (entry.letter == kPackDeltaLetter ? " > " + Shown(entry.entry) : ""));
        return StopsWith(DamagedUpdateSetText(fromPack ? step.sourcePack->GetPath() : entry.SourceName()));
    }
    Preflight preflight = CheckBeforeApplying(host, m_packs, m_folder, m_steps, m_sourceSizes, namedSource, m_heldPacks,
                                              checkedCopies, &decided, m_sum.version > 0);
    m_writes = preflight.writes;
    m_packGrowth = preflight.packGrowth;
    switch (preflight.outcome) {
        case Preflight::Ready: return;
        case Preflight::Cancelled: {
            // A file that another program holds, or any other failure that the write would meet.
            bool held = host.prompt.find("\nerrorcode:20\n") != std::string::npos ||
                        host.prompt.find("\nerrorcode:21\n") != std::string::npos;
            Report(preflight.entry >= 0 ? m_list[preflight.entry].line : 0, held ? "in use" : "prompt",
                   ShownMixed(host.prompt));
            return Stops(Stop::Cancelled);
        }
        case Preflight::Damaged:
            Report(0, "damaged pack", "a pack held in pass 3 is damaged");
            return Stops(Stop::DamagedPack);
        case Preflight::PackTooLarge:
            Report(0, "pack limit", "the pack would pass 2 GiB: " + InInstall(preflight.pack));
            return StopsWith(PreflightStopText(preflight));
        case Preflight::ShortOfSpace:
            Report(0, "free space", std::to_string(preflight.shortBy) + " more bytes are needed on the install volume");
            return StopsWith(PreflightStopText(preflight));
    }
}

void ListCheck::Prompt(int line, const std::string& fullPath, uint32_t code) {
    if (code == 0) code = ERROR_INVALID_DATA;
    Report(line, "prompt", ShownMixed(FileErrorPromptText(fullPath.c_str(), code, SystemErrorText(code))));
    Stops(Stop::Cancelled);
}

std::string Identity(CPackFile* sourcePack, bool fromPack, const std::string& name) {
    return (fromPack ? std::string(sourcePack->GetPath()) + ">" : std::string()) + name;
}

void ListCheck::PredictLoose(const WalkStep& step) {
    int i = step.index;
    const std::string& name = step.entry->name;
    bool copy = step.Letter() == 'C';
    int line = step.entry->line;
    std::string full;
    if (!step.Destination(&full)) return Prompt(line, full, GetLastSystemError());
    CFileHandle sourceFile;
    ContentRef source;
    bool fromPack = false;
    SetLastSystemError(0);
    // A source that is there but does not open is asked about in pass 1, by its name in the set.
    if (!OpenEntrySource(step, sourceFile, &source, &fromPack))
        return Prompt(line, step.entry->SourceName(), GetLastSystemError());
    std::string identity = Identity(step.sourcePack, fromPack, name);
    std::string key = "file:" + m_keys.Of(full);
    auto earlier = m_written.find(key);
    std::string verb;
    if (earlier != m_written.end()) {
        verb = earlier->second == identity ? "identical" : "replace";
    } else if (size_t(i) < m_writes.size() && !m_writes[size_t(i)]) {
        // The apply pass opens nothing for an entry that the run found equal already.
        verb = "identical";
    } else {
        CFileHandle destinationFile;
        ContentRef destination;
        SetLastSystemError(0);
        if (OpenContent(full.c_str(), destinationFile, &destination)) {
            verb = SameContent(destination, source) ? "identical" : "replace";
            // C keeps the attribute and Windows refuses to write a read-only file; R clears it.
            if (verb == "replace" && copy && IsReadOnly(full.c_str())) return Prompt(line, full, ERROR_ACCESS_DENIED);
        } else if (GetLastSystemError() == ERROR_FILE_TOO_LARGE || FileExists(full.c_str()) || !copy) {
            return Prompt(line, full, FileExists(full.c_str()) || copy ? GetLastSystemError() : ERROR_FILE_NOT_FOUND);
        } else if (!IsFolder(ParentFolder(full))) {
            // An update never makes folders.
            return Prompt(line, full, ERROR_PATH_NOT_FOUND);
        } else {
            verb = "create";
        }
    }
    m_written[key] = identity;
    m_wholeWrites[m_keys.Of(full)] = i;
    verb = AsTheRunDecides(i, verb, "replace");
    if (verb != "identical") m_bAnyWrite = true;
    Report(line, verb, std::string(copy ? "C " : "R ") + Shown(name));
}

void ListCheck::PredictPackEntry(const WalkStep& step) {
    int i = step.index;
    const std::string& entry = step.entry->entry;
    int line = step.entry->line;
    std::string full;
    if (!step.Destination(&full)) return Prompt(line, full, GetLastSystemError());
    bool writes = size_t(i) >= m_writes.size() || m_writes[size_t(i)];
    // A pack that an earlier C or R of the list writes whole is found as that entry's source.
    auto wholeWrite = m_wholeWrites.find(m_keys.Of(full));
    int writer = wholeWrite != m_wholeWrites.end() ? wholeWrite->second : -1;
    const WalkStep* writtenBy = writer >= 0 ? &m_steps[size_t(writer)] : nullptr;
    // A pack that an earlier D rebuilds is known only once it is rebuilt: the apply pass meets it.
    if (writer == kRebuiltWhole) {
        std::string verb = AsTheRunDecides(i, "repoint", "repoint");
        if (verb != "identical") m_bAnyWrite = true;
        Report(line, verb, "I " + Shown(step.entry->name) + " " + Shown(entry));
        return;
    }
    if (writes && !writtenBy && !FileExists(full.c_str())) return Prompt(line, full, ERROR_FILE_NOT_FOUND);
    CFileHandle sourceFile;
    ContentRef source;
    bool fromPack = false;
    SetLastSystemError(0);
    // A source that is there but does not open is asked about in pass 1, by its name in the set.
    if (!OpenEntrySource(step, sourceFile, &source, &fromPack))
        return Prompt(line, step.entry->SourceName(), GetLastSystemError());
    std::string identity = Identity(step.sourcePack, fromPack, step.entry->source);
    std::string key = "pack:" + m_keys.Of(full) + ">" + FoldedPackName(entry);

    // The pack's bytes as the entry finds them: in packFile, or in the earlier entry's source
    // (a file of the set, or a run of bytes in a source pack), read through a view of them.
    CFileHandle packFile;
    CPackFile* pack = nullptr;
    std::unique_ptr<ContentPack> writtenPack;
    if (writtenBy) {
        ContentRef packBytes;
        if (!OpenEntrySource(*writtenBy, packFile, &packBytes)) return Prompt(line, full, GetLastSystemError());
        writtenPack.reset(new ContentPack(packBytes));
    } else {
        std::unique_ptr<CPackFile>& cached = m_destinationPacks[m_keys.Of(full)];
        if (!cached) cached.reset(new CPackFile(full.c_str()));
        pack = cached.get();
        if (writes && !packFile.OpenRead(full.c_str())) return Prompt(line, full, GetLastSystemError());
    }

    std::string verb;
    auto earlier = m_written.find(key);
    if (earlier != m_written.end()) {
        verb = AsTheRunDecides(i, earlier->second == identity ? "identical" : "repoint", "repoint");
    } else if (!writes) {
        verb = "identical";
    } else {
        // The apply pass compares first, with the index as it reads it, and writes nothing into a
        // pack whose entry is equal already (a missing entry and an empty source too). Whether
        // it writes is the run's decision, which also sees the entries before it (a delta
        // rebuilt into the entry); the pack as found tells what kind of write it is.
        int32_t position = writtenPack ? writtenPack->Find(entry.c_str()) : pack->FindPosition(entry.c_str());
        ContentRef current;
        bool inside = false;
        if (position >= 0 && writtenPack) {
            inside = writtenPack->Item(position, &current);
        } else if (position >= 0) {
            const PackEntry& item = pack->Item(position);
            current = ContentRef{&packFile, item.offset, item.size};
            inside = item.offset >= 0 && int64_t{item.offset} + item.size <= packFile.GetLength();
        }
        if (position < 0) {
            verb = AsTheRunDecides(i, source.size == 0 ? "identical" : "add", "add");
        } else {
            verb = AsTheRunDecides(i, inside && SameContent(current, source) ? "identical" : "repoint", "repoint");
        }
    }
    // Only a write looks at the pack: with the checks off (N) any file may be named. The run
    // prompts before its first write about one that is no pack or whose index lies outside it.
    if (verb != "identical") {
        bool signature = writtenPack ? writtenPack->HasSignature() : HasPackSignatureAt(full);
        if (!signature) return Prompt(line, full, ERROR_BAD_FORMAT);
        if (writtenPack && !writtenPack->IsWhole()) return Prompt(line, full, ERROR_INVALID_DATA);
    }
    // Whether the pack passes its limit was foreseen with the run's own growth rule, before the
    // first write (ForeseeBeforeApplying).
    if (verb != "identical") m_bAnyWrite = true;
    m_written[key] = identity;
    Report(line, verb, "I " + Shown(step.entry->name) + " " + Shown(entry));
}

// A delta writes as the run decided: it rebuilds what it makes over its base, or the
// destination holds that already.
void ListCheck::PredictDelta(const WalkStep& step) {
    bool writes = size_t(step.index) >= m_writes.size() || m_writes[size_t(step.index)];
    const ListEntry& entry = *step.entry;
    bool loose = entry.letter == kLooseDeltaLetter;
    if (loose && writes && step.pathFits) m_wholeWrites[m_keys.Of(step.fullPath)] = kRebuiltWhole;
    if (writes) m_bAnyWrite = true;
    Report(entry.line, !writes ? "identical" : loose ? "replace" : "repoint",
           loose ? "D " + Shown(entry.name) : "J " + Shown(entry.name) + " " + Shown(entry.entry));
}

// Whether the entry writes is the run's own decision (DecideWrites, through the check before the
// first write); the words only tell what kind of write it is.
std::string ListCheck::AsTheRunDecides(int i, const std::string& verb, const char* written) const {
    if (size_t(i) >= m_writes.size()) return verb;
    if (!m_writes[size_t(i)]) return "identical";
    return verb == "identical" ? written : verb;
}

void ListCheck::PredictWrites() {
    for (size_t i = 0; i < m_steps.size() && !m_bStopped; ++i) {
        switch (m_steps[i].Letter()) {
            case 'C':
            case 'R': PredictLoose(m_steps[i]); break;
            case 'I': PredictPackEntry(m_steps[i]); break;
            case kLooseDeltaLetter:
            case kPackDeltaLetter: PredictDelta(m_steps[i]); break;
            default: break;
        }
    }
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
    if (!ReadList()) {
        Report(0, "refused", "\"UpDate.lst\" cannot be read");
        Stops(Stop::ListFailed);
        return Finish(json);
    }
    std::vector<ListPiece> pieces = ReadListPieces(m_listBytes);
    ExplainPieces(pieces);
    if (!CheckLoad(pieces)) {
        ForeseeRefusedList();
        return Finish(json);
    }
    CheckEncodings();
    // Update.exe stops at whichever comes first in pass 1: a missing source or a file that
    // differs from "UpDate.sum".
    std::vector<DigestFinding> digests;
    std::string digestStop;
    int digestStopEntry = -1;
    if (CheckUpdateSetDigests(m_list, m_publisherKey, &digests, &digestStop, &digestStopEntry, &m_sum))
        digestStopEntry = m_list.Count();
    else if (digestStopEntry < 0) StopsWith(digestStop);
    // The run refuses deltas without their records right after it reads the list.
    if (!DeltasRecorded(m_list, m_sum.version, m_sum.guards)) {
        Report(0, "refused", "a D or J entry without its record in \"UpDate.sum\" format 3: the set is damaged");
        StopsWith(DamagedUpdateSetText(kDigestFileName));
    }
    CheckSources(digestStopEntry);
    ReportDeltas();
    if (!digestStop.empty()) StopsWith(digestStop);
    ReportSum();
    for (const DigestFinding& finding : digests) Report(0, finding.kind, finding.text);
    if (m_folder.empty()) return Finish(json);
    if (!IsInstallFolder(m_folder, patch)) {
        // The dialog refuses such a folder before the run starts.
        StopsWith(kNotInstallFolder);
        return Finish(json);
    }
    if (m_bStopped) return Finish(json);
    CheckDestinations();
    if (m_bStopped) return Finish(json);
    ForeseeGuard();
    if (m_bStopped) return Finish(json);
    ForeseeBeforeApplying();
    if (m_bStopped) return Finish(json);
    // One pack's index is held at a time, as the run holds it: those loaded for the passes go
    // before the writes are foreseen, and those go before the packs are surveyed for wear.
    m_packs.Clear();
    PredictWrites();
    m_destinationPacks.clear();
    m_wholeWrites.clear();
    if (!m_bStopped) ReportPackWear();
    return Finish(json);
}


// A pack only grows: one whose dead bytes would outweigh the live ones is worth compacting.
void ListCheck::ReportPackWear() {
    for (const auto& grown : m_packGrowth) {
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
