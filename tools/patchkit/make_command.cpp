// patchkit make OLD NEW OUT [--exe Update.exe]: the update set that brings OLD to NEW.
//
// Loose files only in NEW become C entries, changed ones R entries; packs on both sides are
// compared entry by entry, and each new or changed entry becomes an I entry whose content goes
// into one source pack of the update set. Everything the list cannot say, or would say wrongly,
// is found before anything is written; the set is built in OUT.partial and renamed when whole.
#include <algorithm>
#include <map>
#include <set>

#include "engine/full_path.h"
#include "engine/list_names.h"
#include "engine/update_list.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_format.h"
#include "tools/patchkit/block_reader.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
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
    std::string source;  // its name in the source pack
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
    bool CheckListName(const std::string& name, const char* what);
    void CheckDefaultPath(const std::string& name);
    void CompareFile(const TreeFile& file, const TreeFile& older);
    void ComparePacks(const std::string& name);
    std::string SourceName(const std::string& entry);
    void AddToSourcePack(const std::string& pack, const std::string& entry, BlockReader& from,
                         const PackIndexRecord& record);
    void WriteList(size_t* entries);

    std::string m_old, m_new, m_out, m_exe, m_work;
    Tree m_oldTree, m_newTree;
    std::vector<std::string> m_refusals, m_warnings;
    std::vector<std::pair<char, std::string>> m_loose;
    std::vector<PackEntryPlan> m_entries;
    std::set<std::string> m_sourceNames;  // folded
    std::unique_ptr<ConsoleProgress> m_progress;
    std::string m_sourcePackName;
    std::unique_ptr<PackWriter> m_sourcePack;  // made with the first changed pack entry
};

bool PatchMaker::CheckListName(const std::string& name, const char* what) {
    if (HoldsWhiteSpace(name)) {
        Refuse(std::string(what) + " holds a blank or a tab, which splits a list field: \"" + Shown(name) + "\"");
        return false;
    }
    if (name.empty()) {
        Refuse(std::string(what) + " is empty");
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
// each record's name, then its content, compared with the old entry of that name and, when it
// changed, copied into the source pack while the reader holds it.
void PatchMaker::ComparePacks(const std::string& name) {
    std::string oldPath = JoinPath(m_old, name), newPath = JoinPath(m_new, name);
    CFileHandle oldFile, newFile;
    if (!oldFile.OpenRead(oldPath.c_str()) || !newFile.OpenRead(newPath.c_str()))
        return Refuse("cannot read " + Shown(name));
    BlockReader oldBlocks(oldFile), newBlocks(newFile);
    PackSurvey oldSurvey, newSurvey;
    std::string error;
    if (!SurveyPackFile(oldFile, oldBlocks, oldPath, &oldSurvey, &error)) return Refuse(error);
    for (const std::string& problem : oldSurvey.problems)
        Refuse("the pack is not sound (" + problem + "): " + Shown(oldPath));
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
        if (changed && CheckListName(entry, "a pack entry's name")) AddToSourcePack(name, entry, newBlocks, r);
    };
    if (!SurveyPackFile(newFile, newBlocks, newPath, &newSurvey, &error, compare)) return Refuse(error);
    for (const std::string& problem : newSurvey.problems)
        Refuse("the pack is not sound (" + problem + "): " + Shown(newPath));
    if (!std::equal(oldSurvey.header.unnamed, oldSurvey.header.unnamed + 10, newSurvey.header.unnamed))
        Warn("header bytes 6 to 15 differ; an update keeps the old ones: " + Shown(name));
    for (const std::string& warning : entryWarnings) Warn(warning);
    for (size_t i = 0; i < oldSurvey.records.size(); ++i) {
        if (oldSurvey.records[i].sameNameAs < 0 && !oldFound[i])
            Warn("an entry that NEW no longer has stays (the list cannot delete): " + Shown(name) + " > " +
                 Shown(oldSurvey.Name(i)));
    }
}

void PatchMaker::AddToSourcePack(const std::string& pack, const std::string& entry, BlockReader& from,
                                 const PackIndexRecord& r) {
    if (!m_sourcePack) {
        const uint8_t unnamed[10] = {};
        m_sourcePack.reset(new PackWriter);
        if (!m_sourcePack->Open(JoinPath(m_work, m_sourcePackName), unnamed)) return Refuse(m_sourcePack->Error());
    }
    PackIndexRecord record{};
    std::string source = SourceName(entry);
    record.nameLength = uint32_t(source.size() + 1);
    record.dataSize = r.dataSize;
    if (!m_sourcePack->AppendBytes(source + '\0', &record.nameOffset) ||
        !m_sourcePack->AppendFrom(from, r.dataOffset, r.dataSize, &record.dataOffset))
        return Refuse(m_sourcePack->Error());
    m_sourcePack->AddRecord(record);
    m_entries.push_back({pack, entry, source});
}

// A file on both sides: sizes first, then contents; read once, and a changed file is written
// into the update set while it is read.
void PatchMaker::CompareFile(const TreeFile& file, const TreeFile& older) {
    std::string oldPath = JoinPath(m_old, older.name), newPath = JoinPath(m_new, file.name);
    CFileHandle oldFile, newFile;
    ContentRef oldContent, newContent;
    if (!OpenContent(oldPath.c_str(), oldFile, &oldContent) || !OpenContent(newPath.c_str(), newFile, &newContent))
        return Refuse("cannot read " + Shown(file.name));
    Compared compared = CompareAndCopy(oldContent, newContent, JoinPath(m_work, file.name));
    if (compared == Compared::Failed) return Refuse("cannot copy " + Shown(file.name));
    if (compared == Compared::BothPacks) {
        m_progress->Advance(1);
        return ComparePacks(file.name);
    }
    m_progress->Advance(1);
    if (compared == Compared::Changed && CheckListName(file.name, "a file name")) m_loose.push_back({'R', file.name});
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

    std::map<std::string, const TreeFile*> oldFiles;
    std::set<std::string> oldFolders, newFolders;
    for (const TreeFile& file : m_oldTree.files) oldFiles[FoldedPackName(file.name)] = &file;
    for (const std::string& folder : m_oldTree.folders) oldFolders.insert(FoldedPackName(folder));
    m_progress.reset(new ConsoleProgress("make", m_newTree.files.size()));
    // The source pack must not take the name of a file of either tree.
    std::set<std::string> taken;
    for (const Tree* tree : {&m_oldTree, &m_newTree}) {
        for (const TreeFile& file : tree->files) taken.insert(FoldedPackName(file.name));
    }
    m_sourcePackName = "patch.pak";
    for (int n = 1; taken.count(FoldedPackName(m_sourcePackName)); ++n)
        m_sourcePackName = "patch" + std::to_string(n) + ".pak";

    std::set<std::string> inNew;
    for (const TreeFile& file : m_newTree.files) {
        std::string key = FoldedPackName(file.name);
        inNew.insert(key);
        auto older = oldFiles.find(key);
        if (older != oldFiles.end()) {
            CompareFile(file, *older->second);
            continue;
        }
        std::string folder = ParentFolder(file.name);
        if (!folder.empty() && !oldFolders.count(FoldedPackName(folder))) {
            Refuse("a new file in a folder that OLD does not have (an update never makes folders): " + Shown(file.name));
            continue;
        }
        if (!CheckListName(file.name, "a file name")) continue;
        CFileHandle in;
        ContentRef content;
        std::string from = JoinPath(m_new, file.name);
        if (!OpenContent(from.c_str(), in, &content) || !WriteContentFile(JoinPath(m_work, file.name), content))
            Refuse("cannot copy " + Shown(file.name));
        m_progress->Advance(1);
        m_loose.push_back({'C', file.name});
    }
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
        if (folded == FoldedPackName(kListName) || (!m_exe.empty() && folded == "update.exe"))
            Refuse("a file of the game has the name of the update set's own file: " + Shown(name));
    }
    size_t entries = 0;
    if (m_refusals.empty() && m_sourcePack && !m_sourcePack->Finish()) Refuse(m_sourcePack->Error());
    if (m_refusals.empty()) WriteList(&entries);
    if (m_refusals.empty() && !m_exe.empty()) {
        CFileHandle in;
        ContentRef content;
        if (!OpenContent(m_exe.c_str(), in, &content) || !WriteContentFile(JoinPath(m_work, "Update.exe"), content))
            Refuse("cannot copy " + Shown(m_exe));
    }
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
