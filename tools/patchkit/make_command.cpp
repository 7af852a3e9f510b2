// patchkit make OLD NEW OUT [--exe Update.exe] [--split] [--list] [--product NAME] [--no-guard]
// [--delta]: the update set that brings OLD to NEW.
//
// Loose files only in NEW become C entries, changed ones R entries; packs on both sides are
// compared entry by entry, and each new or changed entry becomes an I entry whose content goes
// into one source pack of the update set. "UpDate.sum" names the product and guards what the
// set replaces (each R file, each repointed pack entry) with OLD's and NEW's content, so that
// the set applies only to OLD or to what it already made of OLD. With --split each set after
// the first is tied to the one before it (engine/set_order.h): it also guards, as the content
// that set writes, every destination that set writes, and names that set in a file of its own.
// Everything the list cannot say, or would say wrongly, is found before anything is written;
// the set is built in OUT.partial and renamed when whole.
//
// With --delta a changed file (R) and a changed pack entry that OLD's pack holds ship as a
// delta against OLD's content (D and J entries) where that is clearly smaller, recorded in
// "UpDate.sum" format 3 (engine/delta_records.h); without it the set is what it always was.
//
// The files of NEW are compared by a few threads, each file by one of them into a result of
// its own; what the files give is then put together in the trees' order, so the update set is
// the same however the work was shared.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/list_names.h"
#include "pack/pack_growth.h"
#include "engine/product.h"
#include "engine/set_order.h"
#include "engine/update_list.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/block_reader.h"
#include "pack/pack_compact.h"
#include "pack/pack_format.h"
#include "platform/crypto.h"
#include "base/path_text.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/delta_choice.h"
#include "tools/patchkit/digest_writer.h"
#include "tools/patchkit/file_copy.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/pack_output_writer.h"
#include "tools/patchkit/pack_survey_text.h"
#include "tools/patchkit/set_split.h"
#include "tools/patchkit/tool_fs.h"
#include "tools/patchkit/updater_program.h"
#include "tools/patchkit/windows_names.h"

namespace {

// Where the game installs by default ("トヴァルーン" in code page 932); a full path of more than
// 255 bytes below it cannot be updated there.
constexpr char kDefaultInstallFolder[] = "C:\\Program Files (x86)\\Quillfen\\\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93\\";
// Files of an install folder that belong to the updater, not to the game: the install record,
// the list, the updater itself. An update set that carried them would overwrite them.
const char* const kUpdaterFiles[] = {"Setup.log", kUpdateListName, "Update.exe"};

struct PackEntryPlan {
    std::string pack;    // the destination pack, relative to the install folder
    std::string entry;   // the entry's name in it
    std::string source;  // its name in the source pack, given when the results are put together
    uint32_t offset;     // the content in the NEW pack
    uint32_t size;
    bool guarded;        // guard is its line: OLD's content of the entry (none when it adds one) and NEW's
    GuardLine guard;     // with --split, or a guard or a delta: NEW's content at least, for the tie
    std::string delta;   // --delta: what the source pack holds instead of the content (a J entry)
};

// What one file of NEW gives.
struct FileResult {
    char letter = 0;  // 'C', 'R' or (a delta) 'D' when the file itself goes into the list
    DigestLine digest;  // of the file as it was written into the update set
    bool guarded = false;  // guard is its line: an R entry, or a C entry for a file that OLD lacks
    bool wholePack = false;  // a pack that an update could not grow to NEW's: it ships whole, as R
    GuardLine guard;
    std::vector<PackEntryPlan> entries;
    std::vector<std::string> warnings, refusals;
};

// The refusal of a file, or a pack's entry ("data.pak > entry"), whose bytes differ between two
// reads of make's: what was hashed is not what the other read gave.
std::string ChangedWhileRead(const std::string& root, const std::string& name) {
    return "the file changed while make read it; nothing is shipped from it: " +
           Shown(NamedIn(root, name));
}

bool HoldsWhiteSpace(const std::string& name) {
    return name.find_first_of(" \t\r\n\v\f") != std::string::npos;
}

class PatchMaker {
public:
    PatchMaker(const std::string& oldRoot, const std::string& newRoot, const std::string& out, const std::string& exe,
               bool split, bool list, const std::string& product, bool guard, bool delta)
        : m_old(oldRoot), m_new(newRoot), m_out(out), m_exe(exe), m_product(product), m_bSplit(split), m_bList(list),
          m_bGuard(guard), m_bDelta(delta) {
        while (m_out.size() > 1 && (m_out.back() == '\\' || m_out.back() == '/')) m_out.pop_back();
        m_work = m_out + ".partial";
    }
    int Run();

private:
    bool CheckPlaces();
    void LeaveOutUpdaterFiles(Tree& tree);
    void CheckWindowsNames();
    void CheckLines();
    std::vector<SetShare> Share();
    bool PlaceLooseFiles(const SetShare& share, const std::string& work);
    const std::string& WorkPath() const { return m_workFolder.Path(); }
    int WriteSets(const std::vector<SetShare>& shares);
    std::string Summary(const SetShare& share, const std::string& out) const;
    // earlier: the set before this one and its folder's name, or null for the first.
    bool WriteUpdateSet(const SetShare& share, const SetShare* earlier, const std::string& earlierName,
                        OutputFolder& work, const std::string& out);
    std::vector<GuardLine> TiesTo(const SetShare& earlier) const;
    int Report(bool written);
    void Refuse(const std::string& text) { m_refusals.push_back(text); }
    void Warn(const std::string& text) { m_warnings.push_back(text); }
    void CheckDefaultPath(const std::string& name);
    void CompareAll(std::vector<FileResult>* results);
    void Compare(const TreeFile& file, FileResult& out, const CopyProgress& progressed) const;
    void CompareFile(const TreeFile& file, const TreeFile& older, FileResult& out, const CopyProgress& progressed) const;
    DeltaChoice DeltaOf(const std::string& shownName, const ContentRef& base, const ContentRef& target,
                          std::string* delta) const;
    void ComparePacks(const std::string& name, CFileHandle& oldFile, CFileHandle& newFile, FileResult& out) const;
    void Gather(std::vector<FileResult>& results);
    std::string SourceName(const std::string& entry);
    void WriteSourcePack(const SetShare& share, const OutputFolder& work);
    void WriteList(const SetShare& share, const OutputFolder& work);
    void WriteDigests(const SetShare& share, const SetShare* earlier, const OutputFolder& work);
    void WriteEarlierSetName(const std::string& name, const OutputFolder& work);

    std::string m_old, m_new, m_out, m_exe, m_product, m_work;
    Tree m_oldTree, m_newTree;
    std::map<std::string, const TreeFile*> m_oldFiles;  // by folded name
    std::set<std::string> m_oldFolders;                 // folded
    std::vector<std::string> m_refusals, m_warnings;
    std::set<std::string> m_refusedNames;  // of NEW, before comparing
    std::vector<std::pair<char, std::string>> m_loose;
    std::map<std::string, DigestLine> m_looseDigests;  // by name, taken while the files were written
    std::map<std::string, GuardLine> m_looseGuards;    // by name, of the R and C entries
    std::vector<PackEntryPlan> m_entries;
    std::set<std::string> m_sourceNames;  // folded
    std::unique_ptr<ConsoleProgress> m_progress;
    // One delta at a time, whichever comparing thread needs it, held until it is checked: each
    // uses every worker it may, and the base's pages and the compressors' tables of one delta
    // are all that --delta adds to make's memory.
    mutable std::mutex m_deltaTurn;
    std::string m_sourcePackName;
    bool m_bSplit;
    bool m_bList;  // --list: every changed path, with its kind and size
    bool m_bGuard;
    bool m_bDelta;  // --delta: changed contents as deltas where they are clearly smaller
    // OUT.partial, held from its making on: the loose files are copied into it while comparing.
    OutputFolder m_workFolder;
    // With --split the sets' folders, each made by this run: removed again on failure.
    std::vector<std::unique_ptr<OutputFolder>> m_sets;
};

// namesAFile: the name becomes a path of the run, not only the name of a pack's entry.
bool CheckListName(const std::string& name, const char* what, FileResult& out, bool namesAFile = true) {
    if (HoldsWhiteSpace(name)) {
        out.refusals.push_back(std::string(what) + " holds a blank or a tab, which splits a list field: \"" + Shown(name) + "\"");
        return false;
    }
    if (HoldsControlCharacter(name)) {
        out.refusals.push_back(std::string(what) + " holds a control character, which ends or splits a list line: \"" +
                               Shown(name) + "\"");
        return false;
    }
    if (namesAFile && name.find(kPathEscape) != std::string::npos) {
        // Windows gives U+F8F3 the byte 0xFF, which the run refuses in a list name.
        out.refusals.push_back(std::string(what) + " holds the byte 0xFF, which the update list cannot carry: \"" +
                               Shown(name) + "\"");
        return false;
    }
    if (name.empty()) {
        out.refusals.push_back(std::string(what) + " is empty");
        return false;
    }
    return true;
}

void PatchMaker::CheckDefaultPath(const std::string& name) {
    if (std::string(kDefaultInstallFolder).size() + name.size() > kMaxFullPath)
        Warn("the path passes 255 bytes below the default install folder: " + Shown(name));
}

std::string PatchMaker::SourceName(const std::string& entry) {
    // The entry's own name where the list reader takes it as a source name; a number otherwise
    // and for a second pack's entry of the same name.
    // m_sourceNames holds the loose names of the update set too: a source is looked up there
    // when the pack lacks it.
    std::string name = entry;
    for (size_t n = m_entries.size(); !StaysInsideItsFolder(name) || m_sourceNames.count(FoldedPackName(name)); ++n)
        name = "~" + std::to_string(n);
    m_sourceNames.insert(FoldedPackName(name));
    return name;
}

// The guard line of a repointed entry: OLD's content of it and NEW's.
bool GuardPackEntry(BlockReader& oldBlocks, const PackIndexRecord& older, BlockReader& newBlocks,
                    const PackIndexRecord& newer, PackEntryPlan* plan) {
    plan->guarded = true;
    plan->guard.file = plan->pack;
    plan->guard.entry = plan->entry;
    plan->guard.oldSize = older.dataSize;
    plan->guard.newSize = newer.dataSize;
    return DigestOfBytes(oldBlocks, older.dataOffset, older.dataSize, plan->guard.oldSha256) &&
           DigestOfBytes(newBlocks, newer.dataOffset, newer.dataSize, plan->guard.newSha256);
}

// Both sides are packs: entry by entry. The NEW pack's first record of each name is what the
// game finds; each one that is new or changed becomes an I entry. The NEW pack is walked once:
// each record's name, then its content, compared with the old entry of that name.
void PatchMaker::ComparePacks(const std::string& name, CFileHandle& oldFile, CFileHandle& newFile,
                              FileResult& out) const {
    // As messages name them; the survey reads through the handles.
    std::string oldPath = NamedIn(m_old, name), newPath = NamedIn(m_new, name);
    BlockReader oldBlocks(oldFile), newBlocks(newFile);
    PackSurvey oldSurvey, newSurvey;
    std::string error;
    // One bit a record of what the walk of NEW needs to know of OLD's.
    std::vector<bool> oldFirst, oldFound;
    auto noteOld = [&](uint32_t, const SurveyedRecord& item) { oldFirst.push_back(item.sameNameAs < 0); };
    if (!SurveyPackFile(oldFile, oldBlocks, oldPath, &oldSurvey, &error, noteOld)) return out.refusals.push_back(error);
    for (const std::string& problem : ProblemTexts(oldSurvey))
        out.refusals.push_back("the pack is not sound (" + problem + "): " + Shown(oldPath));
    if (!oldSurvey.Sound()) return;

    // A pack of millions of entries would give as many warnings: the first ones are told, the
    // others counted.
    std::vector<std::string> entryWarnings;
    size_t told = 0, moreWarnings = 0;
    auto warnEntry = [&](std::string text) {
        if (told++ < PackSurvey::kListedFindings) entryWarnings.push_back(std::move(text));
        else ++moreWarnings;
    };
    oldFound.resize(oldSurvey.recordCount);
    // What the update run will write into the player's pack, in the order of the list, for the
    // run's own growth rule (pack/pack_growth.h).
    std::vector<PlannedPackEntry> planned;
    SurveyedRecord older;
    auto compare = [&](uint32_t, const SurveyedRecord& item) {
        const PackIndexRecord& r = item.record;
        auto where = [&] { return Shown(name) + " > " + Shown(item.name); };
        // A damaged record makes the whole pack refused when the walk ends.
        if (!item.nameInside || !item.contentInside) return;
        if (item.sameNameAs >= 0) {
            warnEntry("an entry whose name folds to an earlier one's is never found: " + where());
            return;
        }
        int32_t position = oldSurvey.Find(item.name, &older);
        bool changed = true;
        if (position >= 0) {
            oldFound[size_t(position)] = true;
            changed = older.record.dataSize != r.dataSize ||
                      !SameBytes(oldBlocks, older.record.dataOffset, newBlocks, r.dataOffset, r.dataSize);
            if (older.record.reserved != r.reserved)
                warnEntry("the record's reserved field differs; an update keeps the old one: " + where());
        } else {
            if (UpdateAddsNothing(true, r.dataSize)) warnEntry("a new entry of 0 bytes is not added by an update: " + where());
            if (r.reserved != 0) warnEntry("a new entry's reserved field is not 0; an update writes 0: " + where());
            changed = !UpdateAddsNothing(true, r.dataSize);
        }
        if (!changed) return;
        if (CheckListName(item.name, "a pack entry's name", out, false)) {
            PackEntryPlan plan{name, item.name, std::string(), r.dataOffset, r.dataSize, false, GuardLine(), std::string()};
            PlannedPackEntry write;
            write.name = item.name;
            write.size = r.dataSize;
            write.position = position;
            write.oldSize = position >= 0 ? older.record.dataSize : 0;
            planned.push_back(std::move(write));
            if (position >= 0) {
                // A delta's guard line is its record of base and content, with or without the
                // guard; a split set's tie needs NEW's content, also without.
                if ((m_bGuard || m_bDelta || m_bSplit) &&
                    !GuardPackEntry(oldBlocks, older.record, newBlocks, r, &plan))
                    return out.refusals.push_back("cannot read " + where());
                plan.guarded = m_bGuard;
                if (m_bDelta) {
                    RunTestHook("BEFORE_DELTA");
                    ContentRef base{&oldFile, older.record.dataOffset, older.record.dataSize};
                    ContentRef target{&newFile, r.dataOffset, r.dataSize};
                    std::lock_guard<std::mutex> turn(m_deltaTurn);
                    DeltaChoice choice = DeltaOf(where(), base, target, &plan.delta);
                    if (choice == DeltaChoice::Failed)
                        return out.refusals.push_back("cannot make the delta of " + where());
                    // Made from a second read of both entries: shipped only when it makes the
                    // content just hashed from the base just hashed.
                    DeltaCheck check = choice == DeltaChoice::Delta
                                           ? CheckDelta(base, plan.delta, plan.guard)
                                           : DeltaCheck::Same;
                    if (check == DeltaCheck::BaseDiffers)
                        return out.refusals.push_back(
                            ChangedWhileRead(m_old, name + " > " + older.name));
                    if (check == DeltaCheck::ContentDiffers)
                        return out.refusals.push_back(
                            ChangedWhileRead(m_new, name + " > " + item.name));
                    if (check == DeltaCheck::Failed)
                        return out.refusals.push_back("cannot check the delta of " + where());
                    plan.guarded = m_bGuard || !plan.delta.empty();
                }
            } else {
                // OLD's pack lacks it: the player's must lack it too, or hold NEW's content.
                if (m_bGuard || m_bSplit) {
                    plan.guarded = m_bGuard;
                    plan.guard.absentBefore = true;
                    plan.guard.file = plan.pack;
                    plan.guard.entry = plan.entry;
                    plan.guard.newSize = r.dataSize;
                    if (!DigestOfBytes(newBlocks, r.dataOffset, r.dataSize, plan.guard.newSha256))
                        return out.refusals.push_back("cannot read " + where());
                }
            }
            out.entries.push_back(std::move(plan));
        }
    };
    // The pack's own name is a field of each I line.
    FileResult named;
    CheckListName(name, "a pack's file name", named);
    if (!SurveyPackFile(newFile, newBlocks, newPath, &newSurvey, &error, compare)) return out.refusals.push_back(error);
    if (!out.entries.empty() && !named.refusals.empty()) {
        out.entries.clear();
        out.refusals.insert(out.refusals.end(), named.refusals.begin(), named.refusals.end());
    }
    for (const std::string& problem : ProblemTexts(newSurvey))
        out.refusals.push_back("the pack is not sound (" + problem + "): " + Shown(newPath));
    if (!std::equal(oldSurvey.layout.header.unnamed, oldSurvey.layout.header.unnamed + kHeaderUnnamedSize, newSurvey.layout.header.unnamed))
        out.warnings.push_back("header bytes 6 to 15 differ; an update keeps the old ones: " + Shown(name));
    out.warnings.insert(out.warnings.end(), entryWarnings.begin(), entryWarnings.end());
    entryWarnings.clear();
    if (!out.entries.empty()) {
        // OLD's pack as the run finds it on the player's disk, rewritten compactly first where
        // the run would: the survey's dead bytes are those no header, index, name or content
        // covers, as the run measures them.
        PackGrowthPlan plan = PlanPackGrowth(oldSurvey.layout.fileLength, oldSurvey.layout.header.indexOffset,
                                             oldSurvey.recordCount, planned, [&](PackSpace* space) {
                                                 space->length = uint64_t(oldSurvey.layout.fileLength);
                                                 space->live = space->length - oldSurvey.deadBytes;
                                                 return true;
                                             });
        uint64_t length = plan.start + plan.growth.bytes;
        uint64_t dead = (plan.compacted ? 0 : oldSurvey.deadBytes) + plan.growth.freed;
        if (plan.growth.passesLimit) {
            // The run would stop before its first write, on every install of OLD: NEW's pack
            // goes into the set whole instead, when it is itself within the limit.
            if (uint64_t(newSurvey.layout.fileLength) > uint64_t(kPackOffsetLimit))
                return out.refusals.push_back("OLD's pack would grow to " + std::to_string(length) +
                                              " bytes as an update writes it, past the 2 GiB it can write, and NEW's pack (" +
                                              std::to_string(newSurvey.layout.fileLength) +
                                              " bytes) is too large to ship whole: " + Shown(name));
            out.entries.clear();
            out.warnings.clear();
            out.wholePack = true;
            out.warnings.push_back("OLD's pack would grow to " + std::to_string(length) +
                                   " bytes as an update writes it, past the 2 GiB it can write: NEW's pack ships whole "
                                   "(an R entry): " + Shown(name));
            return;
        }
        if (dead > length - dead)
            out.warnings.push_back("OLD's pack would hold more dead bytes (" + std::to_string(dead) + ") than live ones (" +
                                   std::to_string(length - dead) + "); pack compact makes it small again: " + Shown(name));
    }
    for (uint32_t i = 0; i < oldSurvey.recordCount; ++i) {
        if (!oldFirst[i] || oldFound[i]) continue;
        if (!oldSurvey.Record(i, &older)) return out.refusals.push_back("cannot read " + Shown(oldPath));
        warnEntry("an entry that NEW no longer has stays (the list cannot delete): " + Shown(name) + " > " +
                  Shown(older.name));
    }
    out.warnings.insert(out.warnings.end(), entryWarnings.begin(), entryWarnings.end());
    if (moreWarnings)
        out.warnings.push_back(std::to_string(moreWarnings) + " more warnings of entries like these: " + Shown(name));
}

// The delta of a changed content, its own progress told while it is made: a delta of a large
// base takes minutes, while the comparing's count stands still.
DeltaChoice PatchMaker::DeltaOf(const std::string& shownName, const ContentRef& base,
                                const ContentRef& target, std::string* delta) const {
    ConsoleProgress progress("delta of " + shownName, target.size);
    return ChooseDelta(base, target, delta, [&progress](uint64_t done) { progress.Set(done); });
}

// A file on both sides: sizes first, then contents; read once, and a changed file is written
// into the update set while it is read.
void PatchMaker::CompareFile(const TreeFile& file, const TreeFile& older, FileResult& out,
                             const CopyProgress& progressed) const {
    CFileHandle oldFile, newFile;
    ContentRef oldContent, newContent;
    std::string error;
    if (!OpenTreeContent(m_oldTree, older, oldFile, &oldContent, &error) ||
        !OpenTreeContent(m_newTree, file, newFile, &newContent, &error))
        return out.refusals.push_back(error);
    Compared compared =
        CompareAndCopy(oldContent, newContent, {WorkPath(), file.name}, &out.digest, progressed);
    if (compared == Compared::Failed) return out.refusals.push_back("cannot copy " + Shown(file.name));
    if (compared == Compared::BothPacks) {
        ComparePacks(file.name, oldFile, newFile, out);
        if (!out.wholePack) return;
        if (!WriteContentFile({WorkPath(), file.name}, newContent, &out.digest, progressed))
            return out.refusals.push_back("cannot copy " + Shown(file.name));
        compared = Compared::Changed;
    }
    if (compared != Compared::Changed || !CheckListName(file.name, "a file name", out)) return;
    out.letter = 'R';
    // A delta's guard line is its record of base and content, with or without the guard.
    if (!m_bGuard && !m_bDelta) return;
    // OLD's content, read again whole: the comparison stopped at the first difference. NEW's is
    // the copy's, hashed from the bytes written.
    out.guarded = true;
    out.guard.file = file.name;
    out.guard.oldSize = oldContent.size;
    out.guard.newSize = out.digest.size;
    std::copy(out.digest.sha256, out.digest.sha256 + kDigestBytes, out.guard.newSha256);
    if (!DigestOfContent(oldContent, out.guard.oldSha256))
        return out.refusals.push_back("cannot read " + Shown(older.name));
    // A pack shipped whole goes as it is, as its warning says: no delta of it.
    if (!m_bDelta || out.wholePack) {
        out.guarded = m_bGuard;
        return;
    }
    RunTestHook("BEFORE_DELTA");
    std::string delta;
    std::lock_guard<std::mutex> turn(m_deltaTurn);
    DeltaChoice choice = DeltaOf(Shown(file.name), oldContent, newContent, &delta);
    if (choice == DeltaChoice::Failed)
        return out.refusals.push_back("cannot make the delta of " + Shown(file.name));
    if (choice == DeltaChoice::Whole) {
        out.guarded = m_bGuard;
        return;
    }
    // The delta was made from a second read of both files: it ships only when it makes the
    // content just hashed from the base just hashed.
    switch (CheckDelta(oldContent, delta, out.guard)) {
        case DeltaCheck::Same:
            break;
        case DeltaCheck::BaseDiffers:
            return out.refusals.push_back(ChangedWhileRead(m_old, older.name));
        case DeltaCheck::ContentDiffers:
            return out.refusals.push_back(ChangedWhileRead(m_new, file.name));
        case DeltaCheck::Failed:
            return out.refusals.push_back("cannot check the delta of " + Shown(file.name));
    }
    out.letter = kLooseDeltaLetter;
    // The whole content written while comparing gives way to the delta.
    CFileHandle written;
    if (!OpenOutputFile(WorkPath(), file.name, true, written, &error) ||
        written.Write(delta.data(), uint32_t(delta.size())) != delta.size() ||
        !DigestOfDelta(delta, &out.digest))
        out.refusals.push_back("cannot write the delta of " + Shown(file.name));
}

// A file of NEW: compared with OLD's of that name, or copied as new.
void PatchMaker::Compare(const TreeFile& file, FileResult& out, const CopyProgress& progressed) const {
    // Refused already, by its name: compared for nothing, and told once.
    if (m_refusedNames.count(file.name)) return;
    auto older = m_oldFiles.find(WindowsFoldedName(file.name));
    if (older != m_oldFiles.end()) return CompareFile(file, *older->second, out, progressed);
    std::string folder = ParentFolder(file.name);
    if (!folder.empty() && !m_oldFolders.count(WindowsFoldedName(folder)))
        return out.refusals.push_back("a new file in a folder that OLD does not have (an update never makes folders): " +
                                      Shown(file.name));
    if (!CheckListName(file.name, "a file name", out)) return;
    CFileHandle in;
    ContentRef content;
    std::string error;
    if (!OpenTreeContent(m_newTree, file, in, &content, &error)) return out.refusals.push_back(error);
    if (!WriteContentFile({WorkPath(), file.name}, content, &out.digest, progressed))
        return out.refusals.push_back("cannot copy " + Shown(file.name));
    out.letter = 'C';
    if (!m_bGuard) return;
    // OLD lacks it: on the player's install it must be missing, or hold NEW's content already.
    out.guarded = true;
    out.guard.absentBefore = true;
    out.guard.file = file.name;
    out.guard.newSize = out.digest.size;
    std::copy(out.digest.sha256, out.digest.sha256 + kDigestBytes, out.guard.newSha256);
}

void PatchMaker::CompareAll(std::vector<FileResult>* results) {
    const std::vector<TreeFile>& files = m_newTree.files;
    results->assign(files.size(), FileResult());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < files.size();) {
            // Counted as the file is read, the rest when it is done.
            uint64_t told = 0;
            auto progressed = [&](uint64_t bytes) {
                if (bytes <= told || bytes > files[i].size) return;
                m_progress->Advance(bytes - told);
                told = bytes;
            };
            try {
                Compare(files[i], (*results)[i], progressed);
            } catch (const std::bad_alloc&) {
                (*results)[i] = FileResult();
                (*results)[i].refusals.push_back("out of memory while comparing " + Shown(files[i].name));
            }
            m_progress->Advance(files[i].size - told);
        }
    };
    // Reading from the system's cache and comparing keep a core busy each.
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads; ++k) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

// The results in the trees' order: messages, list entries, source names.
void PatchMaker::Gather(std::vector<FileResult>& results) {
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].letter) {
            m_sourceNames.insert(FoldedPackName(m_newTree.files[i].name));
            m_looseDigests[m_newTree.files[i].name] = results[i].digest;
            if (results[i].guarded) m_looseGuards[m_newTree.files[i].name] = results[i].guard;
        }
    }
    for (size_t i = 0; i < results.size(); ++i) {
        FileResult& result = results[i];
        for (const std::string& warning : result.warnings) Warn(warning);
        for (const std::string& refusal : result.refusals) Refuse(refusal);
        if (result.letter) m_loose.push_back({result.letter, m_newTree.files[i].name});
        for (PackEntryPlan& plan : result.entries) {
            plan.source = SourceName(plan.entry);
            m_entries.push_back(std::move(plan));
        }
    }
}

// The contents of the I entries, read forward through each NEW pack, into one source pack.
void PatchMaker::WriteSourcePack(const SetShare& share, const OutputFolder& work) {
    const uint8_t unnamed[10] = {};
    PackOutputWriter writer;
    if (!writer.Open(JoinPath(work.Path(), m_sourcePackName), unnamed))
        return Refuse(work.Told(writer.Error()));
    // Like every file of the set, it is vouched for by "UpDate.sum": a flush of this one file
    // alone would make nothing durable and cost more than its whole writing.
    writer.SkipFlush();
    std::vector<const PackEntryPlan*> inPackOrder;
    for (size_t i : share.entries) inPackOrder.push_back(&m_entries[i]);
    std::sort(inPackOrder.begin(), inPackOrder.end(), [](const PackEntryPlan* a, const PackEntryPlan* b) {
        return a->pack != b->pack ? a->pack < b->pack : a->offset < b->offset;
    });
    uint64_t total = 0;
    for (const PackEntryPlan* plan : inPackOrder) total += plan->size;
    ConsoleProgress progress("writing " + Shown(m_sourcePackName), total);
    CFileHandle pack;
    std::unique_ptr<BlockReader> blocks;
    std::string open;
    for (const PackEntryPlan* plan : inPackOrder) {
        if (plan->pack != open) {
            pack.Close();
            // Read again where the comparison read it, and only when it is still that file.
            auto found = std::lower_bound(m_newTree.files.begin(), m_newTree.files.end(), plan->pack,
                                          [](const TreeFile& file, const std::string& name) { return file.name < name; });
            ContentRef content;
            std::string error;
            if (found == m_newTree.files.end() || found->name != plan->pack) return Refuse("cannot read " + Shown(plan->pack));
            if (!OpenTreeContent(m_newTree, *found, pack, &content, &error)) return Refuse(error);
            blocks.reset(new BlockReader(pack));
            open = plan->pack;
        }
        PackIndexRecord record{};
        record.nameLength = uint32_t(plan->source.size() + 1);
        record.dataSize = plan->delta.empty() ? plan->size : uint32_t(plan->delta.size());
        // A whole content is read once more, here: what is appended must be what its guard
        // line records (a delta was held to it when it was made).
        Sha256 appended;
        if (!writer.AppendBytes(plan->source + '\0', &record.nameOffset) ||
            !(plan->delta.empty() ? writer.AppendFrom(*blocks, plan->offset, plan->size,
                                                      &record.dataOffset, &appended)
                                  : writer.AppendBytes(plan->delta, &record.dataOffset)))
            return Refuse(work.Told(writer.Error()));
        uint8_t digest[kDigestBytes];
        if (plan->delta.empty() && plan->guarded &&
            (!appended.Finish(digest) ||
             !std::equal(digest, digest + kDigestBytes, plan->guard.newSha256)))
            return Refuse(ChangedWhileRead(m_new, plan->pack + " > " + plan->entry));
        writer.AddRecord(record);
        progress.Advance(plan->size);
    }
    progress.Finish();
    blocks.reset();
    pack.Close();
    if (!writer.Finish()) Refuse(work.Told(writer.Error()));
}

// The list letter of a pack entry: J when it ships as a delta.
char LetterOf(const PackEntryPlan& plan) { return plan.delta.empty() ? 'I' : kPackDeltaLetter; }

// An entry of the list that make writes, its fields as given.
ListEntry Entry(char letter, const std::string& name, const std::string& source = "", const std::string& entry = "") {
    ListEntry listed;
    listed.letter = letter;
    listed.name = name;
    listed.source = source;
    listed.entry = entry;
    return listed;
}

void PatchMaker::WriteList(const SetShare& share, const OutputFolder& work) {
    std::vector<std::string> lines;
    for (size_t i : share.loose) lines.push_back(ListLine(Entry(m_loose[i].first, m_loose[i].second)));
    if (!share.entries.empty()) {
        lines.push_back(ListLine(Entry('P', m_sourcePackName)));
        for (size_t i : share.entries)
            lines.push_back(ListLine(Entry(LetterOf(m_entries[i]), m_entries[i].pack, m_entries[i].source, m_entries[i].entry)));
        lines.push_back(ListLine(Entry('P', "")));
    }
    std::string text;
    for (const std::string& line : lines) text += line + kListLineEnd;
    CFileHandle list;
    std::string error;
    if (!OpenOutputFile(work.Path(), kUpdateListName, false, list, &error) ||
        list.Write(text.data(), uint32_t(text.size())) != text.size())
        Refuse(work.Told("cannot write " + Shown(JoinPath(work.Path(), kUpdateListName))));
}

void PatchMaker::CheckLines() {
    auto check = [this](const ListEntry& entry) {
        std::string line = ListLine(entry);
        if (line.size() > kMaxListLineBytes)
            Refuse("the list line would pass " + std::to_string(kMaxListLineBytes) + " bytes and be read in pieces: " +
                   Shown(line));
    };
    for (const auto& loose : m_loose) check(Entry(loose.first, loose.second));
    if (!m_entries.empty()) check(Entry('P', m_sourcePackName));
    for (const PackEntryPlan& plan : m_entries) check(Entry(LetterOf(plan), plan.pack, plan.source, plan.entry));
}

// One set with everything, or with --split as many as the lists need.
std::vector<SetShare> PatchMaker::Share() {
    if (m_bSplit) {
        std::vector<std::vector<size_t>> packs;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (i == 0 || m_entries[i].pack != m_entries[i - 1].pack) packs.emplace_back();
            packs.back().push_back(i);
        }
        return ShareAmongSets(m_loose.size(), packs, size_t(MAX_UPDATE_ENTRIES));
    }
    SetShare all;
    for (size_t i = 0; i < m_loose.size(); ++i) all.loose.push_back(i);
    for (size_t i = 0; i < m_entries.size(); ++i) all.entries.push_back(i);
    size_t lines = m_loose.size() + m_entries.size() + (m_entries.empty() ? 0 : 2);
    if (lines > size_t(MAX_UPDATE_ENTRIES))
        Refuse("the list would hold " + std::to_string(lines) +
               " entries; Update.exe reads at most 5000 (--split writes numbered update sets, applied in order)");
    return {all};
}

// With --split: the set's loose files, already copied while comparing, moved into its folder.
bool PatchMaker::PlaceLooseFiles(const SetShare& share, const std::string& work) {
    std::unique_ptr<OutputFolder> set(new OutputFolder);
    std::string error;
    if (!set->Make(work, &error)) {
        Refuse(error);
        return false;
    }
    m_sets.push_back(std::move(set));
    for (size_t i : share.loose) {
        const std::string& name = m_loose[i].second;
        std::string to = JoinPath(m_sets.back()->Path(), name), parent = ParentFolder(to);
        if ((!parent.empty() && !MakeFolders(parent)) ||
            !RenamePath(JoinPath(WorkPath(), name), to)) {
            Refuse("cannot move " + Shown(name) + " into " + Shown(work));
            return false;
        }
    }
    return true;
}

// Where the set goes: nothing of someone else's is ever replaced or removed.
bool PatchMaker::CheckPlaces() {
    for (const std::string* place : {&m_out, &m_work}) {
        if (PathExists(*place)) Refuse("it exists already; nothing is replaced: " + Shown(*place));
    }
    std::string parent = ParentFolder(m_out);
    if (!parent.empty() && !IsFolder(parent)) Refuse("the folder to hold OUT does not exist: " + Shown(parent));
    if (IsInside(m_out, m_old) || IsInside(m_out, m_new)) Refuse("OUT lies inside OLD or NEW: " + Shown(m_out));
    if (IsInside(m_old, m_new)) Refuse("OLD lies inside NEW: " + Shown(m_old));
    // The set is refused before anything is compared when the program it ships would refuse it.
    // With --delta the set may need the format of deltas: the program must apply it.
    if (!m_exe.empty()) {
        UpdaterFit fit = FitOfUpdater(m_exe, m_product, m_bDelta ? kDeltaDigestFormat : kDigestFormat);
        if (!fit.refusal.empty()) Refuse(fit.refusal);
        if (!fit.warning.empty()) Warn(fit.warning);
    }
    return m_refusals.empty();
}

void PatchMaker::LeaveOutUpdaterFiles(Tree& tree) {
    std::set<std::string> folded;
    for (const char* own : kUpdaterFiles) folded.insert(WindowsFoldedName(own));
    auto updaters = [&](const TreeFile& file) { return folded.count(WindowsFoldedName(file.name)) != 0; };
    for (const TreeFile& file : tree.files) {
        if (&tree == &m_newTree && updaters(file))
            Warn("left out, the updater's own file is not the game's: " + Shown(file.name));
    }
    tree.files.erase(std::remove_if(tree.files.begin(), tree.files.end(), updaters), tree.files.end());
}

// Every name of NEW as a player's Windows will hold it: all that it would make another file
// of are refused, each named.
void PatchMaker::CheckWindowsNames() {
    std::unordered_map<std::string, std::string> byFolded;
    byFolded.reserve(m_newTree.folders.size() + m_newTree.files.size());
    std::vector<const std::string*> names;
    for (const std::string& folder : m_newTree.folders) names.push_back(&folder);
    for (const TreeFile& file : m_newTree.files) names.push_back(&file.name);
    for (const std::string* name : names) {
        if (HoldsControlCharacter(*name)) {
            Refuse("a name holds a control character, which ends or splits a list line: \"" + Shown(*name) + "\"");
            m_refusedNames.insert(*name);
            continue;
        }
        std::string problem = WindowsNameProblem(*name);
        if (!problem.empty()) {
            Refuse("a name that Windows makes another file of (" + problem + "): " + Shown(*name));
            m_refusedNames.insert(*name);
        }
        std::string parent = ParentFolder(*name);
        auto known = byFolded.emplace(parent + "\\" + WindowsFoldedName(name->substr(parent.empty() ? 0 : parent.size() + 1)), *name);
        if (!known.second)
            Refuse("names that Windows takes for one file: " + Shown(known.first->second) + ", " + Shown(*name));
    }
}

// The last step: the source pack, the list and Update.exe into OUT.partial, which then
// becomes OUT. Nothing else writes the set's own files.
bool PatchMaker::WriteUpdateSet(const SetShare& share, const SetShare* earlier, const std::string& earlierName,
                                OutputFolder& work, const std::string& out) {
    if (m_refusals.empty() && !share.entries.empty()) WriteSourcePack(share, work);
    if (m_refusals.empty()) WriteList(share, work);
    if (m_refusals.empty() && earlier) WriteEarlierSetName(earlierName, work);
    if (m_refusals.empty()) WriteDigests(share, earlier, work);
    if (m_refusals.empty() && !m_exe.empty()) {
        CFileHandle in;
        ContentRef content;
        if (!OpenContent(m_exe.c_str(), in, &content) ||
            !WriteContentFile({work.Path(), "Update.exe"}, content))
            Refuse("cannot copy " + Shown(m_exe));
    }
    // With --split the sets' loose files came from OUT.partial: it must still be the folder
    // they were copied into, as each set must be the folder written.
    if (m_refusals.empty() && &work != &m_workFolder && !m_workFolder.StillNamed())
        Refuse("the folder was replaced while make wrote in it; it is left as it is: " +
               Shown(m_work));
    std::string error;
    if (m_refusals.empty() && !work.RenameTo(out, &error)) Refuse(error);
    return m_refusals.empty();
}

int PatchMaker::Report(bool written) {
    if (m_progress) m_progress->Finish();
    // Printed in pieces: thousands of refused names would otherwise make one text of megabytes.
    std::string report;
    auto add = [&report](const char* kind, const std::string& text) {
        report.append(kind).append(text).append("\n");
        if (report.size() < (64u << 10)) return;
        PrintErr(report);
        report.clear();
    };
    for (const std::string& warning : m_warnings) add("warning: ", warning);
    for (const std::string& refusal : m_refusals) add("refused: ", refusal);
    PrintErr(report);
    if (written) return kExitOk;
    // Only what this run made goes.
    for (const auto& set : m_sets) set->Remove();
    m_workFolder.Remove();
    PrintErr("patchkit: nothing written\n");
    return kExitFailed;
}

// The tie to the set before: every destination that set writes, with the content it writes
// there (engine/set_order.h). Written with --no-guard too: it asks only for what that set
// brings, whatever the install held before.
std::vector<GuardLine> PatchMaker::TiesTo(const SetShare& earlier) const {
    std::vector<GuardLine> ties;
    for (size_t i : earlier.loose) {
        const std::string& name = m_loose[i].second;
        // A delta's content is its record's; a whole file's is the file in the set.
        if (m_loose[i].first == kLooseDeltaLetter) {
            const GuardLine& record = m_looseGuards.at(name);
            ties.push_back(TieLine(name, std::string(), record.newSize, record.newSha256));
        } else {
            const DigestLine& file = m_looseDigests.at(name);
            ties.push_back(TieLine(name, std::string(), file.size, file.sha256));
        }
    }
    for (size_t i : earlier.entries) {
        const PackEntryPlan& plan = m_entries[i];
        ties.push_back(TieLine(plan.pack, plan.entry, plan.guard.newSize, plan.guard.newSha256));
    }
    return ties;
}

// The name of the set to run before this one, for the run's stop.
void PatchMaker::WriteEarlierSetName(const std::string& name, const OutputFolder& work) {
    if (!EarlierSetNameAllowed(name))
        return Refuse("the folder's name cannot stand in \"" + std::string(kEarlierSetFileName) +
                      "\" (1 to " + std::to_string(kMaxEarlierSetNameBytes) + " bytes, no control character): " +
                      Shown(name));
    std::string text = FormatEarlierSetFile(name), error;
    CFileHandle file;
    if (!OpenOutputFile(work.Path(), kEarlierSetFileName, false, file, &error) ||
        file.Write(text.data(), uint32_t(text.size())) != text.size())
        Refuse(work.Told("cannot write " + Shown(JoinPath(work.Path(), kEarlierSetFileName))));
}

// "UpDate.sum": every file that the run reads from the set, in the list's order, the guard
// lines of the set's own entries and, after the first of split sets, the tie to the one before.
void PatchMaker::WriteDigests(const SetShare& share, const SetShare* earlier, const OutputFolder& work) {
    std::vector<std::string> names{kUpdateListName};
    if (earlier) names.push_back(kEarlierSetFileName);
    std::vector<GuardLine> guards;
    bool deltas = false;
    for (size_t i : share.loose) {
        deltas = deltas || m_loose[i].first == kLooseDeltaLetter;
        names.push_back(m_loose[i].second);
        auto guard = m_looseGuards.find(m_loose[i].second);
        if (guard != m_looseGuards.end()) guards.push_back(guard->second);
    }
    if (!share.entries.empty()) names.push_back(m_sourcePackName);
    for (size_t i : share.entries) {
        deltas = deltas || !m_entries[i].delta.empty();
        if (m_entries[i].guarded) guards.push_back(m_entries[i].guard);
    }
    if (earlier) {
        std::vector<GuardLine> ties = TiesTo(*earlier);
        guards.insert(guards.end(), ties.begin(), ties.end());
    }
    // Windows takes them for one file; so does Update.exe's check.
    std::set<std::string> folded;
    for (const std::string& name : names) {
        if (!folded.insert(WindowsFoldedName(name)).second)
            return Refuse("two files whose names differ only in letter case: " + Shown(name));
    }
    // A byte 0x7F passes the list but not "UpDate.sum".
    std::vector<std::string> fields = names;
    for (const GuardLine& guard : guards) {
        fields.push_back(guard.file);
        if (!guard.entry.empty()) fields.push_back(guard.entry);
    }
    for (const std::string& field : fields) {
        if (!DigestFieldAllowed(field)) return Refuse("\"UpDate.sum\" cannot carry the name (a byte 0x7F): " + Shown(field));
    }
    std::string error;
    // Only a set with deltas needs the format that programs before deltas refuse.
    int format = deltas ? kDeltaDigestFormat : kDigestFormat;
    if (!WriteDigestFile(work.Path(), names, m_looseDigests, m_product, guards, &error, format))
        Refuse(work.Told(error));
}

int PatchMaker::Run() {
    // The two trees are listed side by side; OLD's failure is the one told when both fail.
    std::string error, newError;
    bool newRead = false;
    ConsoleProgress listing("listing OLD and NEW", 0);
    auto counted = [&listing](uint64_t bytes) { listing.Advance(bytes); };
    std::thread newLister([&] {
        try {
            newRead = ReadTree(m_new, &m_newTree, &newError, counted);
        } catch (const std::bad_alloc&) {
            newError = "out of memory while listing " + Shown(m_new);
        }
    });
    bool oldRead = ReadTree(m_old, &m_oldTree, &error, counted);
    newLister.join();
    listing.Finish();
    if (!oldRead || !newRead) {
        PrintErr("patchkit: " + (oldRead ? newError : error) + "\n");
        return kExitFailed;
    }
    RunTestHook("AFTER_LISTING");
    for (const Tree* tree : {&m_oldTree, &m_newTree}) {
        for (const std::string& refusal : tree->refused) Refuse(refusal);
    }
    size_t treeRefusals = m_refusals.size();
    bool placesFree = CheckPlaces() || m_refusals.size() == treeRefusals;
    LeaveOutUpdaterFiles(m_oldTree);
    LeaveOutUpdaterFiles(m_newTree);
    CheckWindowsNames();
    // What was refused so far is left out or never shipped; the rest is still compared, so that
    // every refusal of the set comes in this one run. Only an OUT that cannot be made stops here.
    if (!placesFree) return Report(false);
    if (!m_workFolder.Make(m_work, &error)) {
        Refuse(error);
        return Report(false);
    }
    RunTestHook("BEFORE_COMPARING");

    for (const TreeFile& file : m_oldTree.files) m_oldFiles[WindowsFoldedName(file.name)] = &file;
    for (const std::string& folder : m_oldTree.folders) m_oldFolders.insert(WindowsFoldedName(folder));
    // Counted in bytes: one large file is most of the work.
    uint64_t total = 0;
    for (const TreeFile& file : m_newTree.files) total += file.size;
    m_progress.reset(new ConsoleProgress("comparing", total));
    // The source pack must not take the name of a file of either tree.
    std::set<std::string> taken;
    for (const Tree* tree : {&m_oldTree, &m_newTree}) {
        for (const TreeFile& file : tree->files) taken.insert(WindowsFoldedName(file.name));
    }
    m_sourcePackName = "patch.pak";
    for (int n = 1; taken.count(WindowsFoldedName(m_sourcePackName)); ++n)
        m_sourcePackName = "patch" + std::to_string(n) + ".pak";

    std::vector<FileResult> results;
    CompareAll(&results);
    m_progress->Finish();
    Gather(results);
    std::set<std::string> inNew;
    for (const TreeFile& file : m_newTree.files) inNew.insert(WindowsFoldedName(file.name));
    for (const TreeFile& file : m_oldTree.files) {
        if (!inNew.count(WindowsFoldedName(file.name)))
            Warn("a file that NEW no longer has stays (the list cannot delete): " + Shown(file.name));
    }

    // C and R in name order, then the pack entries by pack and name.
    std::sort(m_loose.begin(), m_loose.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const PackEntryPlan& a, const PackEntryPlan& b) {
        return a.pack != b.pack ? a.pack < b.pack : a.entry < b.entry;
    });
    std::set<std::string> listed;
    for (const auto& loose : m_loose) listed.insert(loose.second);
    for (const PackEntryPlan& plan : m_entries) listed.insert(plan.pack);
    for (const std::string& name : listed) {
        CheckDefaultPath(name);
        std::string folded = WindowsFoldedName(name);
        if (folded == WindowsFoldedName(kUpdateListName) || folded == "update.sum" || folded == "update.sig" ||
            (m_bSplit && folded == WindowsFoldedName(kEarlierSetFileName)) ||
            (!m_exe.empty() && folded == "update.exe"))
            Refuse("a file of the game has the name of the update set's own file: " + Shown(name));
    }
    if (m_refusals.empty() && m_loose.empty() && m_entries.empty()) {
        Refuse("nothing changed between OLD and NEW");
        return Report(false);
    }
    if (m_exe.empty()) Warn("no --exe: the update set has no Update.exe; put one beside \"UpDate.lst\" before shipping");
    CheckLines();
    std::vector<SetShare> shares = Share();
    if (!m_refusals.empty()) return Report(false);
    RunTestHook("BEFORE_WRITING");
    return WriteSets(shares);
}

// A folder's own name, as a player's Windows shows it: characters without a code page 932
// form in their best-fit form.
std::string FolderName(const std::string& path) {
    std::string parent = ParentFolder(path), name = path.substr(parent.size());
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
    return AnsiPathText(name);
}

// Each set into its own folder: OUT, or with --split OUT-1, OUT-2, and so on.
// One set's line: its entries by kind, its bytes, the bytes that change; with --list first each
// changed path with its kind and size.
std::string PatchMaker::Summary(const SetShare& share, const std::string& out) const {
    std::string listed;
    uint64_t changed = 0;
    size_t created = 0;
    uint64_t shipped = 0;  // the loose files as they lie in the set: deltas or whole contents
    size_t deltas = 0;
    for (size_t i : share.loose) {
        const std::string& name = m_loose[i].second;
        bool delta = m_loose[i].first == kLooseDeltaLetter;
        uint64_t size = delta ? m_looseGuards.at(name).newSize : m_looseDigests.at(name).size;
        changed += size;
        shipped += m_looseDigests.at(name).size;
        created += m_loose[i].first == 'C';
        deltas += delta;
        if (m_bList) listed += std::string(1, m_loose[i].first) + "\t" + std::to_string(size) + "\t" + Shown(name) + "\n";
    }
    uint64_t deltaBytes = 0, deltaContent = 0;
    for (size_t i : share.entries) {
        const PackEntryPlan& plan = m_entries[i];
        changed += plan.size;
        if (!plan.delta.empty()) {
            ++deltas;
            deltaBytes += plan.delta.size();
            deltaContent += plan.size;
        }
        if (m_bList)
            listed += std::string(1, LetterOf(plan)) + "\t" + std::to_string(plan.size) + "\t" + Shown(plan.pack) + "\t" +
                      Shown(plan.entry) + "\n";
    }
    for (size_t i : share.loose) {
        if (m_loose[i].first != kLooseDeltaLetter) continue;
        deltaBytes += m_looseDigests.at(m_loose[i].second).size;
        deltaContent += m_looseGuards.at(m_loose[i].second).newSize;
    }
    // The set's own files beside the loose ones, whose sizes are known from their writing.
    uint64_t bytes = shipped;
    for (const char* own : {kUpdateListName, "UpDate.sum", "Update.exe", kEarlierSetFileName})
        bytes += FileLength(JoinPath(out, own));
    if (!share.entries.empty()) bytes += FileLength(JoinPath(out, m_sourcePackName));
    std::string saved = deltas == 0 ? std::string()
                                    : std::to_string(deltas) + " deltas of " + std::to_string(deltaBytes) + " bytes for " +
                                          std::to_string(deltaContent) + ", " + std::to_string(deltaContent - deltaBytes) +
                                          " bytes saved; ";
    // The entries by their letters; the P lines that open and close the source pack are none.
    // D and J are told only in a set that has deltas.
    size_t looseDeltas = 0, packDeltas = 0;
    for (size_t i : share.loose) looseDeltas += m_loose[i].first == kLooseDeltaLetter;
    for (size_t i : share.entries) packDeltas += !m_entries[i].delta.empty();
    std::string kinds = std::to_string(created) + " C, " + std::to_string(share.loose.size() - created - looseDeltas) + " R, ";
    if (deltas) kinds += std::to_string(looseDeltas) + " D, ";
    kinds += std::to_string(share.entries.size() - packDeltas) + " I";
    if (deltas) kinds += ", " + std::to_string(packDeltas) + " J";
    return listed + std::to_string(share.loose.size() + share.entries.size()) + " entries: " + kinds + "; " +
           std::to_string(bytes) + " bytes in the set, " + std::to_string(changed) + " bytes changed; " + saved +
           "written to " + Shown(out) + "\n";
}

int PatchMaker::WriteSets(const std::vector<SetShare>& shares) {
    std::vector<std::string> outs;
    for (size_t k = 1; k <= shares.size(); ++k) {
        outs.push_back(m_bSplit ? m_out + "-" + std::to_string(k) : m_out);
        for (const std::string& place : {outs.back(), outs.back() + ".partial"}) {
            if (m_bSplit && PathExists(place)) Refuse("it exists already; nothing is replaced: " + Shown(place));
        }
    }
    if (!m_refusals.empty()) return Report(false);
    std::string summary;
    for (size_t k = 0; k < shares.size(); ++k) {
        const SetShare& share = shares[k];
        if (m_bSplit && !PlaceLooseFiles(share, outs[k] + ".partial")) return Report(false);
        const SetShare* earlier = k > 0 ? &shares[k - 1] : nullptr;
        if (!WriteUpdateSet(share, earlier, earlier ? FolderName(outs[k - 1]) : std::string(),
                            m_bSplit ? *m_sets.back() : m_workFolder, outs[k]))
            return Report(false);
        summary += Summary(share, outs[k]);
    }
    // With --split the loose files were moved out of OUT.partial: what is left are its folders.
    if (m_bSplit) m_workFolder.Remove();
    Report(true);
    PrintOut(summary);
    return kExitOk;
}

}  // namespace

int RunMake(const std::vector<std::string>& args) {
    std::string exe, product = kDefaultProduct;
    bool split = false, list = false, guard = true, delta = false;
    std::vector<std::string> places;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exe" && i + 1 < args.size()) exe = args[++i];
        else if (args[i] == "--split") split = true;
        else if (args[i] == "--list") list = true;
        else if (args[i] == "--no-guard") guard = false;
        else if (args[i] == "--delta") delta = true;
        else if (args[i] == "--product" && i + 1 < args.size()) product = args[++i];
        else if (args[i].compare(0, 2, "--") == 0) return UnknownOption(args[i]);
        else places.push_back(args[i]);
    }
    if (places.size() != 3) return Usage();
    if (!DigestFieldAllowed(product)) {
        PrintErr("patchkit: --product needs a name without blanks, tabs or control characters: \"" + Shown(product) + "\"\n");
        return kExitUsage;
    }
    PatchMaker maker(places[0], places[1], places[2], exe, split, list, product, guard, delta);
    return maker.Run();
}
