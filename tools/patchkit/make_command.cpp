// patchkit make OLD NEW OUT [--exe Update.exe]: the update set that brings OLD to NEW.
//
// Loose files only in NEW become C entries, changed ones R entries; packs on both sides are
// compared entry by entry, and each new or changed entry becomes an I entry whose content goes
// into one source pack of the update set. Everything the list cannot say, or would say wrongly,
// is found before anything is written; the set is built in OUT.partial and renamed when whole.
//
// The files of NEW are compared by a few threads, each file by one of them into a result of
// its own; what the files give is then put together in the trees' order, so the update set is
// the same however the work was shared.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "engine/full_path.h"
#include "engine/list_names.h"
#include "engine/update_list.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "tools/patchkit/block_reader.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/digest_writer.h"
#include "tools/patchkit/file_copy.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/pack_survey.h"
#include "tools/patchkit/pack_writer.h"
#include "tools/patchkit/tool_fs.h"

namespace {

// Where the game installs by default ("トヴァルーン" in code page 932); a full path of more than
// 255 bytes below it cannot be updated there.
constexpr char kDefaultInstallFolder[] = "C:\\Program Files (x86)\\Quillfen\\\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93\\";
// A list line is read in pieces of 255 bytes, its line feed included.
constexpr size_t kMaxLineBytes = 254;
constexpr char kListName[] = "UpDate.lst";

struct PackEntryPlan {
    std::string pack;    // the destination pack, relative to the install folder
    std::string entry;   // the entry's name in it
    std::string source;  // its name in the source pack, given when the results are put together
    std::string newPackPath;
    uint32_t offset;     // the content in the NEW pack
    uint32_t size;
};

// What one file of NEW gives.
struct FileResult {
    char letter = 0;  // 'C' or 'R' when the file itself goes into the list
    std::vector<PackEntryPlan> entries;
    std::vector<std::string> warnings, refusals;
};

bool HoldsWhiteSpace(const std::string& name) {
    return name.find_first_of(" \t\r\n\v\f") != std::string::npos;
}

class PatchMaker {
public:
    PatchMaker(const std::string& oldRoot, const std::string& newRoot, const std::string& out, const std::string& exe)
        : m_old(oldRoot), m_new(newRoot), m_out(out), m_exe(exe), m_work(out + ".partial") {}
    int Run();

private:
    void Refuse(const std::string& text) { m_refusals.push_back(text); }
    void Warn(const std::string& text) { m_warnings.push_back(text); }
    void CheckDefaultPath(const std::string& name);
    void CompareAll(std::vector<FileResult>* results);
    void Compare(const TreeFile& file, FileResult& out) const;
    void CompareFile(const TreeFile& file, const TreeFile& older, FileResult& out) const;
    void ComparePacks(const std::string& name, FileResult& out) const;
    void Gather(const std::vector<FileResult>& results);
    std::string SourceName(const std::string& entry);
    void WriteSourcePack();
    void WriteList(size_t* entries);
    void WriteDigests();

    std::string m_old, m_new, m_out, m_exe, m_work;
    Tree m_oldTree, m_newTree;
    std::map<std::string, const TreeFile*> m_oldFiles;  // by folded name
    std::set<std::string> m_oldFolders;                 // folded
    std::vector<std::string> m_refusals, m_warnings;
    std::vector<std::pair<char, std::string>> m_loose;
    std::vector<PackEntryPlan> m_entries;
    std::set<std::string> m_sourceNames;  // folded
    std::unique_ptr<ConsoleProgress> m_progress;
    std::string m_sourcePackName;
};

bool CheckListName(const std::string& name, const char* what, FileResult& out) {
    if (HoldsWhiteSpace(name)) {
        out.refusals.push_back(std::string(what) + " holds a blank or a tab, which splits a list field: \"" + Shown(name) + "\"");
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
    std::string name = entry;
    if (!StaysInsideItsFolder(name) || m_sourceNames.count(FoldedPackName(name)))
        name = "~" + std::to_string(m_entries.size());
    m_sourceNames.insert(FoldedPackName(name));
    return name;
}

// Both sides are packs: entry by entry. The NEW pack's first record of each name is what the
// game finds; each one that is new or changed becomes an I entry. The NEW pack is walked once:
// each record's name, then its content, compared with the old entry of that name.
void PatchMaker::ComparePacks(const std::string& name, FileResult& out) const {
    std::string oldPath = JoinPath(m_old, name), newPath = JoinPath(m_new, name);
    CFileHandle oldFile, newFile;
    if (!oldFile.OpenRead(oldPath.c_str()) || !newFile.OpenRead(newPath.c_str()))
        return out.refusals.push_back("cannot read " + Shown(name));
    BlockReader oldBlocks(oldFile), newBlocks(newFile);
    PackSurvey oldSurvey, newSurvey;
    std::string error;
    if (!SurveyPackFile(oldFile, oldBlocks, oldPath, &oldSurvey, &error)) return out.refusals.push_back(error);
    for (const std::string& problem : oldSurvey.problems)
        out.refusals.push_back("the pack is not sound (" + problem + "): " + Shown(oldPath));
    if (!oldSurvey.problems.empty()) return;

    std::vector<std::string> entryWarnings;
    std::vector<bool> oldFound(oldSurvey.records.size());
    auto compare = [&](const PackSurvey& survey, size_t i) {
        const SurveyedRecord& item = survey.records[i];
        const PackIndexRecord& r = item.record;
        std::string entry = survey.Name(i);
        auto where = [&] { return Shown(name) + " > " + Shown(entry); };
        // A damaged record makes the whole pack refused when the walk ends.
        if (!item.nameInside || !item.contentInside) return;
        if (item.sameNameAs >= 0) {
            entryWarnings.push_back("an entry whose name folds to an earlier one's is never found: " + where());
            return;
        }
        int32_t position = oldSurvey.Find(entry);
        bool changed = true;
        if (position >= 0) {
            oldFound[size_t(position)] = true;
            const SurveyedRecord& older = oldSurvey.records[size_t(position)];
            changed = older.record.dataSize != r.dataSize ||
                      !SameBytes(oldBlocks, older.record.dataOffset, newBlocks, r.dataOffset, r.dataSize);
            if (older.record.reserved != r.reserved)
                entryWarnings.push_back("the record's reserved field differs; an update keeps the old one: " + where());
        } else {
            if (r.dataSize == 0) entryWarnings.push_back("a new entry of 0 bytes is not added by an update: " + where());
            if (r.reserved != 0) entryWarnings.push_back("a new entry's reserved field is not 0; an update writes 0: " + where());
            changed = r.dataSize != 0;
        }
        if (changed && CheckListName(entry, "a pack entry's name", out))
            out.entries.push_back({name, entry, std::string(), newPath, r.dataOffset, r.dataSize});
    };
    if (!SurveyPackFile(newFile, newBlocks, newPath, &newSurvey, &error, compare)) return out.refusals.push_back(error);
    for (const std::string& problem : newSurvey.problems)
        out.refusals.push_back("the pack is not sound (" + problem + "): " + Shown(newPath));
    if (!std::equal(oldSurvey.header.unnamed, oldSurvey.header.unnamed + 10, newSurvey.header.unnamed))
        out.warnings.push_back("header bytes 6 to 15 differ; an update keeps the old ones: " + Shown(name));
    out.warnings.insert(out.warnings.end(), entryWarnings.begin(), entryWarnings.end());
    for (size_t i = 0; i < oldSurvey.records.size(); ++i) {
        if (oldSurvey.records[i].sameNameAs < 0 && !oldFound[i])
            out.warnings.push_back("an entry that NEW no longer has stays (the list cannot delete): " + Shown(name) +
                                   " > " + Shown(oldSurvey.Name(i)));
    }
}

// A file on both sides: sizes first, then contents; read once, and a changed file is written
// into the update set while it is read.
void PatchMaker::CompareFile(const TreeFile& file, const TreeFile& older, FileResult& out) const {
    std::string oldPath = JoinPath(m_old, older.name), newPath = JoinPath(m_new, file.name);
    CFileHandle oldFile, newFile;
    ContentRef oldContent, newContent;
    if (!OpenContent(oldPath.c_str(), oldFile, &oldContent) || !OpenContent(newPath.c_str(), newFile, &newContent))
        return out.refusals.push_back("cannot read " + Shown(file.name));
    Compared compared = CompareAndCopy(oldContent, newContent, JoinPath(m_work, file.name));
    if (compared == Compared::Failed) return out.refusals.push_back("cannot copy " + Shown(file.name));
    if (compared == Compared::BothPacks) return ComparePacks(file.name, out);
    if (compared == Compared::Changed && CheckListName(file.name, "a file name", out)) out.letter = 'R';
}

// A file of NEW: compared with OLD's of that name, or copied as new.
void PatchMaker::Compare(const TreeFile& file, FileResult& out) const {
    auto older = m_oldFiles.find(FoldedPackName(file.name));
    if (older != m_oldFiles.end()) return CompareFile(file, *older->second, out);
    std::string folder = ParentFolder(file.name);
    if (!folder.empty() && !m_oldFolders.count(FoldedPackName(folder)))
        return out.refusals.push_back("a new file in a folder that OLD does not have (an update never makes folders): " +
                                      Shown(file.name));
    if (!CheckListName(file.name, "a file name", out)) return;
    CFileHandle in;
    ContentRef content;
    std::string from = JoinPath(m_new, file.name);
    if (!OpenContent(from.c_str(), in, &content) || !WriteContentFile(JoinPath(m_work, file.name), content))
        return out.refusals.push_back("cannot copy " + Shown(file.name));
    out.letter = 'C';
}

void PatchMaker::CompareAll(std::vector<FileResult>* results) {
    const std::vector<TreeFile>& files = m_newTree.files;
    results->assign(files.size(), FileResult());
    std::atomic<size_t> next{0}, done{0};
    auto work = [&](bool showsProgress) {
        for (size_t i; (i = next++) < files.size();) {
            Compare(files[i], (*results)[i]);
            size_t finished = ++done;
            if (showsProgress) m_progress->Set(finished);
        }
    };
    // Reading from the system's cache and comparing keep a core busy each.
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads; ++k) helpers.emplace_back(work, false);
    work(true);
    for (std::thread& helper : helpers) helper.join();
}

// The results in the trees' order: messages, list entries, source names.
void PatchMaker::Gather(const std::vector<FileResult>& results) {
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& result = results[i];
        for (const std::string& warning : result.warnings) Warn(warning);
        for (const std::string& refusal : result.refusals) Refuse(refusal);
        if (result.letter) m_loose.push_back({result.letter, m_newTree.files[i].name});
        for (PackEntryPlan plan : result.entries) {
            plan.source = SourceName(plan.entry);
            m_entries.push_back(plan);
        }
    }
}

// The contents of the I entries, read forward through each NEW pack, into one source pack.
void PatchMaker::WriteSourcePack() {
    const uint8_t unnamed[10] = {};
    PackWriter writer;
    if (!writer.Open(JoinPath(m_work, m_sourcePackName), unnamed)) return Refuse(writer.Error());
    std::vector<const PackEntryPlan*> inPackOrder;
    for (const PackEntryPlan& plan : m_entries) inPackOrder.push_back(&plan);
    std::sort(inPackOrder.begin(), inPackOrder.end(), [](const PackEntryPlan* a, const PackEntryPlan* b) {
        return a->newPackPath != b->newPackPath ? a->newPackPath < b->newPackPath : a->offset < b->offset;
    });
    CFileHandle pack;
    std::unique_ptr<BlockReader> blocks;
    std::string open;
    for (const PackEntryPlan* plan : inPackOrder) {
        if (plan->newPackPath != open) {
            pack.Close();
            if (!pack.OpenRead(plan->newPackPath.c_str())) return Refuse("cannot read " + Shown(plan->newPackPath));
            blocks.reset(new BlockReader(pack));
            open = plan->newPackPath;
        }
        PackIndexRecord record{};
        record.nameLength = uint32_t(plan->source.size() + 1);
        record.dataSize = plan->size;
        if (!writer.AppendBytes(plan->source + '\0', &record.nameOffset) ||
            !writer.AppendFrom(*blocks, plan->offset, plan->size, &record.dataOffset))
            return Refuse(writer.Error());
        writer.AddRecord(record);
    }
    blocks.reset();
    pack.Close();
    if (!writer.Finish()) Refuse(writer.Error());
}

void PatchMaker::WriteList(size_t* entries) {
    std::vector<std::string> lines;
    for (const auto& loose : m_loose) lines.push_back(std::string(1, loose.first) + "\t" + loose.second);
    if (!m_entries.empty()) {
        lines.push_back("P\t" + m_sourcePackName);
        for (const PackEntryPlan& plan : m_entries) lines.push_back("I\t" + plan.pack + "\t" + plan.source + "\t" + plan.entry);
        lines.push_back("P");
    }
    for (const std::string& line : lines) {
        if (line.size() > kMaxLineBytes)
            Refuse("the list line would pass 254 bytes and be read in pieces: " + Shown(line));
    }
    if (lines.size() > size_t(MAX_UPDATE_ENTRIES))
        Refuse("the list would hold " + std::to_string(lines.size()) + " entries; Update.exe reads at most 5000");
    if (!m_refusals.empty()) return;
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    CFileHandle list;
    std::string path = JoinPath(m_work, kListName);
    *entries = lines.size();
    if (!list.OpenWrite(path.c_str()) || list.Write(text.data(), uint32_t(text.size())) != text.size())
        Refuse("cannot write " + Shown(path));
}

// "UpDate.sum": every file that the run reads from the set, in the list's order.
void PatchMaker::WriteDigests() {
    std::vector<std::string> names{kListName};
    for (const auto& loose : m_loose) names.push_back(loose.second);
    if (!m_entries.empty()) names.push_back(m_sourcePackName);
    // Windows takes them for one file; so does Update.exe's check.
    std::set<std::string> folded;
    for (const std::string& name : names) {
        if (!folded.insert(FoldedPackName(name)).second)
            return Refuse("two files whose names differ only in letter case: " + Shown(name));
    }
    std::string error;
    if (!WriteDigestFile(m_work, names, &error)) Refuse(error);
}

int PatchMaker::Run() {
    std::string error;
    if (!ReadTree(m_old, &m_oldTree, &error) || !ReadTree(m_new, &m_newTree, &error)) {
        PrintErr("patchkit: " + error + "\n");
        return kExitFailed;
    }
    if (PathExists(m_out)) {
        PrintErr("patchkit: the output folder exists already: " + Shown(m_out) + "\n");
        return kExitFailed;
    }
    RemoveTree(m_work);
    if (!MakeFolders(m_work)) {
        PrintErr("patchkit: cannot make the folder " + Shown(m_work) + "\n");
        return kExitFailed;
    }

    for (const TreeFile& file : m_oldTree.files) m_oldFiles[FoldedPackName(file.name)] = &file;
    for (const std::string& folder : m_oldTree.folders) m_oldFolders.insert(FoldedPackName(folder));
    m_progress.reset(new ConsoleProgress("make", m_newTree.files.size()));
    // The source pack must not take the name of a file of either tree.
    std::set<std::string> taken;
    for (const Tree* tree : {&m_oldTree, &m_newTree}) {
        for (const TreeFile& file : tree->files) taken.insert(FoldedPackName(file.name));
    }
    m_sourcePackName = "patch.pak";
    for (int n = 1; taken.count(FoldedPackName(m_sourcePackName)); ++n)
        m_sourcePackName = "patch" + std::to_string(n) + ".pak";

    std::vector<FileResult> results;
    CompareAll(&results);
    Gather(results);
    std::set<std::string> inNew;
    for (const TreeFile& file : m_newTree.files) inNew.insert(FoldedPackName(file.name));
    for (const TreeFile& file : m_oldTree.files) {
        if (!inNew.count(FoldedPackName(file.name)))
            Warn("a file that NEW no longer has stays (the list cannot delete): " + Shown(file.name));
    }

    // C and R in name order, then the pack entries by pack and name.
    std::sort(m_loose.begin(), m_loose.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const PackEntryPlan& a, const PackEntryPlan& b) {
        return a.pack != b.pack ? a.pack < b.pack : a.entry < b.entry;
    });
    // The names the list gives: the update set's own files must keep theirs.
    std::set<std::string> listed;
    for (const auto& loose : m_loose) listed.insert(loose.second);
    for (const PackEntryPlan& plan : m_entries) listed.insert(plan.pack);
    for (const std::string& name : listed) {
        CheckDefaultPath(name);
        std::string folded = FoldedPackName(name);
        if (folded == FoldedPackName(kListName) || folded == "update.sum" || folded == "update.sig" ||
            (!m_exe.empty() && folded == "update.exe"))
            Refuse("a file of the game has the name of the update set's own file: " + Shown(name));
    }
    size_t entries = 0;
    if (m_refusals.empty() && !m_entries.empty()) WriteSourcePack();
    if (m_refusals.empty()) WriteList(&entries);
    if (m_refusals.empty() && !m_exe.empty()) {
        CFileHandle in;
        ContentRef content;
        if (!OpenContent(m_exe.c_str(), in, &content) || !WriteContentFile(JoinPath(m_work, "Update.exe"), content))
            Refuse("cannot copy " + Shown(m_exe));
    }
    if (m_refusals.empty()) WriteDigests();
    m_progress->Finish();
    std::string report;
    for (const std::string& warning : m_warnings) report += "warning: " + warning + "\n";
    for (const std::string& refusal : m_refusals) report += "refused: " + refusal + "\n";
    PrintErr(report);
    if (!m_refusals.empty() || !RenamePath(m_work, m_out)) {
        RemoveTree(m_work);
        PrintErr("patchkit: nothing written\n");
        return kExitFailed;
    }
    size_t created = size_t(std::count_if(m_loose.begin(), m_loose.end(), [](const auto& l) { return l.first == 'C'; }));
    PrintOut(std::to_string(entries) + " entries: " + std::to_string(created) + " C, " +
             std::to_string(m_loose.size() - created) + " R, " + std::to_string(m_entries.size()) + " I; written to " +
             Shown(m_out) + "\n");
    return kExitOk;
}

}  // namespace

int RunMake(const std::vector<std::string>& args) {
    std::string exe;
    std::vector<std::string> places;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exe" && i + 1 < args.size()) exe = args[++i];
        else places.push_back(args[i]);
    }
    if (places.size() != 3) return Usage();
    PatchMaker maker(places[0], places[1], places[2], exe);
    return maker.Run();
}
