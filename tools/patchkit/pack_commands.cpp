// patchkit pack list | verify | extract | create | compact
#include <cstdio>
#include <map>

#include "engine/list_names.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_compact.h"
#include "pack/pack_file.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/file_copy.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/pack_survey.h"
#include "tools/patchkit/pack_writer.h"
#include "tools/patchkit/tool_fs.h"
#include "tools/patchkit/windows_names.h"

namespace {

// Names longer than this (with the zero byte) are never found by the game's lookup.
constexpr size_t kLongestFindableName = 255;

int Failed(const std::string& message) {
    PrintErr("patchkit: " + message + "\n");
    return kExitFailed;
}

std::string Number(uint64_t value) { return std::to_string(value); }

// --- list ---

std::string ListLine(const PackSurvey& survey, size_t position) {
    const SurveyedRecord& item = survey.records[position];
    const PackIndexRecord& r = item.record;
    std::string line = "#" + Number(position) + "\t" + (item.nameInside ? Shown(survey.Name(position)) : "?") +
                       "\toffset=" + Number(r.dataOffset) + "\tsize=" + Number(r.dataSize) +
                       "\treserved=" + Number(r.reserved);
    if (!item.nameInside) line += "\t[name outside the file]";
    if (item.nameCut) line += "\t[name cut at 256 bytes]";
    if (!item.contentInside) line += "\t[content outside the file]";
    if (item.sameNameAs >= 0) line += "\t[same name as #" + Number(uint64_t(item.sameNameAs)) + ": never found]";
    return line + "\n";
}

std::string ListJson(const PackSurvey& survey) {
    std::string json = "{\"records\":[";
    for (size_t i = 0; i < survey.records.size(); ++i) {
        const SurveyedRecord& item = survey.records[i];
        const PackIndexRecord& r = item.record;
        if (i) json += ",";
        json += "\n{\"position\":" + Number(i) + ",\"name\":" + (item.nameInside ? JsonString(Shown(survey.Name(i))) : "null") +
                ",\"offset\":" + Number(r.dataOffset) + ",\"size\":" + Number(r.dataSize) +
                ",\"reserved\":" + Number(r.reserved) + ",\"name_inside\":" + (item.nameInside ? "true" : "false") +
                ",\"content_inside\":" + (item.contentInside ? "true" : "false") + ",\"same_name_as\":" +
                (item.sameNameAs >= 0 ? Number(uint64_t(item.sameNameAs)) : "null") + "}";
    }
    json += "],\n\"count\":" + Number(survey.records.size()) + ",\"dead_bytes\":" + Number(survey.deadBytes) +
            ",\"problems\":[";
    for (size_t i = 0; i < survey.problems.size(); ++i) json += (i ? "," : "") + JsonString(survey.problems[i]);
    return json + "]}\n";
}

int List(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.compare(0, 2, "--") == 0 && arg != "--json") return UnknownOption(arg);
    }
    bool json = args.size() == 2 && args[1] == "--json";
    if (args.size() != 1 && !json) return Usage();
    PackSurvey survey;
    std::string error;
    if (!SurveyPack(args[0], &survey, &error)) return Failed(error);
    if (json) {
        PrintOut(ListJson(survey));
    } else {
        std::string text;
        for (size_t i = 0; i < survey.records.size(); ++i) text += ListLine(survey, i);
        for (const std::string& problem : survey.problems) text += "problem: " + problem + "\n";
        text += Number(survey.records.size()) + " records, " + Number(survey.deadBytes) + " dead bytes\n";
        PrintOut(text);
    }
    return kExitOk;
}

// --- verify ---

int Verify(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.compare(0, 2, "--") == 0) return UnknownOption(arg);
    }
    if (args.size() != 1) return Usage();
    PackSurvey survey;
    std::string error;
    if (!SurveyPack(args[0], &survey, &error)) return Failed(error);
    std::string text;
    for (const std::string& warning : survey.warnings) text += "warning: " + warning + "\n";
    for (const std::string& problem : survey.problems) text += "problem: " + problem + "\n";
    text += survey.problems.empty() ? "sound: " : "not sound: ";
    text += Shown(args[0]) + "\n";
    PrintOut(text);
    return survey.problems.empty() ? kExitOk : kExitFailed;
}

// --- extract ---

// A name becomes a path below the output folder: it must not climb out of it (a ".."
// component, a drive or stream colon, a leading separator) nor name a folder.
bool ExtractableName(const std::string& name) {
    if (name.empty() || !StaysInsideItsFolder(name)) return false;
    bool componentEmpty = true;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsCp932LeadByte(c) && i + 1 < name.size()) {
            ++i;
            componentEmpty = false;
            continue;
        }
        if (c == '\\' || c == '/') {
            if (componentEmpty) return false;
            componentEmpty = true;
        } else {
            componentEmpty = false;
        }
    }
    return !componentEmpty;
}

int Extract(const std::vector<std::string>& given) {
    bool force = false;
    std::vector<std::string> args;
    for (const std::string& arg : given) {
        if (arg == "--force") force = true;
        else if (arg.compare(0, 2, "--") == 0) return UnknownOption(arg);
        else args.push_back(arg);
    }
    if (args.size() < 2) return Usage();
    PackSurvey survey;
    std::string error;
    if (!SurveyPack(args[0], &survey, &error)) return Failed(error);
    if (!survey.indexInside) return Failed("the pack's index cannot be read: " + Shown(args[0]));

    std::vector<size_t> chosen;
    if (args.size() > 2) {
        CPackFile pack(args[0].c_str());
        for (size_t i = 2; i < args.size(); ++i) {
            int32_t position = pack.FindPosition(args[i].c_str());
            if (position < 0) return Failed("no entry of that name: " + Shown(args[i]));
            chosen.push_back(size_t(position));
        }
    } else {
        for (size_t i = 0; i < survey.records.size(); ++i) {
            // The game finds the first of names that fold alike; the others are never read.
            if (survey.records[i].nameInside && survey.records[i].sameNameAs < 0) chosen.push_back(i);
        }
    }
    // Every name is checked before anything is written.
    bool refused = false;
    uint64_t total = 0;
    std::map<std::string, std::string> byFolded;
    auto refuse = [&](const std::string& why, const std::string& what) {
        PrintErr("patchkit: refused: " + why + ": " + what + "\n");
        refused = true;
    };
    for (size_t position : chosen) {
        const SurveyedRecord& item = survey.records[position];
        std::string name = survey.Name(position);
        std::string path = JoinPath(args[1], name);
        if (kWindowsFileNames) {
            std::string problem = WindowsNameProblem(name);
            if (!problem.empty()) refuse("a name that Windows makes another file of (" + problem + ")", Shown(name));
            auto known = byFolded.emplace(WindowsFoldedName(name), name);
            if (!known.second) refuse("names that Windows takes for one file", Shown(known.first->second) + ", " + Shown(name));
        }
        if (item.nameCut) {
            refuse("the name is longer than 255 bytes", Shown(name));
        } else if (!ExtractableName(name)) {
            refuse("the name would leave the output folder", Shown(name));
        } else if (!item.contentInside) {
            refuse("the content lies outside the pack", Shown(name));
        } else if (!force && PathExists(path)) {
            refuse("the file exists already (--force replaces it)", Shown(path));
        }
        total += item.record.dataSize;
    }
    if (refused) return kExitFailed;

    CFileHandle pack;
    if (!pack.OpenRead(args[0].c_str())) return Failed("cannot open the pack: " + Shown(args[0]));
    ConsoleProgress progress("extract", total);
    for (size_t position : chosen) {
        const SurveyedRecord& item = survey.records[position];
        ContentRef content{&pack, item.record.dataOffset, item.record.dataSize};
        std::string path = JoinPath(args[1], survey.Name(position));
        if (!WriteContentFile(path, content)) return Failed("cannot write " + Shown(path));
        progress.Advance(item.record.dataSize);
    }
    progress.Finish();
    PrintOut(Number(chosen.size()) + " entries written to " + Shown(args[1]) + "\n");
    return kExitOk;
}

// --- create ---

int Create(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    std::string refusal = ExistingOutputRefusal(args[1]);
    if (!refusal.empty()) return Failed(refusal);
    Tree tree;
    std::string error;
    if (!ReadTree(args[0], &tree, &error)) return Failed(error);
    for (const std::string& refusal : tree.refused) PrintErr("patchkit: refused: " + refusal + "\n");
    if (!tree.refused.empty()) return Failed("nothing written");
    std::map<std::string, std::string> byFoldedName;
    for (const TreeFile& file : tree.files) {
        if (file.name.size() > kLongestFindableName)
            return Failed("name longer than 255 bytes, never found: " + Shown(file.name));
        auto known = byFoldedName.emplace(FoldedPackName(file.name), file.name);
        if (!known.second)
            return Failed("names differ only in case, only the first would be found: " + Shown(known.first->second) +
                          ", " + Shown(file.name));
    }
    const uint8_t unnamed[10] = {};
    ToolPackWriter writer;
    if (!writer.Open(args[1], unnamed)) return Failed(writer.Error());
    ConsoleProgress progress("create", tree.files.size());
    for (const TreeFile& file : tree.files) {
        CFileHandle in;
        ContentRef content;
        std::string path = JoinPath(args[0], file.name);
        if (!OpenContent(path.c_str(), in, &content)) return Failed("cannot read " + Shown(path));
        PackIndexRecord record{};
        record.nameLength = uint32_t(file.name.size() + 1);
        record.dataSize = content.size;
        if (!writer.AppendBytes(file.name + '\0', &record.nameOffset) ||
            !writer.AppendContent(content, &record.dataOffset))
            return Failed(writer.Error());
        writer.AddRecord(record);
        progress.Advance(1);
    }
    if (!writer.Finish()) return Failed(writer.Error());
    progress.Finish();
    PrintOut(Number(tree.files.size()) + " entries written to " + Shown(args[1]) + "\n");
    return kExitOk;
}

// --- compact ---

int Compact(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    // The pack writer would replace both; OUT may even be the pack itself.
    std::string refusal = ExistingOutputRefusal(args[1]);
    if (!refusal.empty()) return Failed(refusal);
    PackSurvey survey;
    std::string error;
    if (!SurveyPack(args[0], &survey, &error)) return Failed(error);
    if (!survey.problems.empty()) {
        for (const std::string& problem : survey.problems) PrintErr("problem: " + problem + "\n");
        return Failed("the pack is not sound; nothing written: " + Shown(args[0]));
    }
    uint64_t total = 0;
    for (const SurveyedRecord& item : survey.records) total += item.record.dataSize;
    ConsoleProgress progress("compact", total);
    bool compacted = CompactPack(args[0], args[1], [&](uint64_t done, uint64_t) { progress.Set(done); });
    if (!compacted) return Failed("cannot compact " + Shown(args[0]) + " into " + Shown(args[1]) + ": " +
                                  SystemErrorText(GetLastSystemError()));
    progress.Finish();
    PackSurvey after;
    if (!SurveyPack(args[1], &after, &error)) return Failed(error);
    PrintOut("before: " + Number(uint64_t(survey.fileLength)) + " bytes\nafter: " + Number(uint64_t(after.fileLength)) +
             " bytes\n");
    return kExitOk;
}

}  // namespace

int RunPack(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "list") return List(rest);
    if (args[0] == "verify") return Verify(rest);
    if (args[0] == "extract") return Extract(rest);
    if (args[0] == "create") return Create(rest);
    if (args[0] == "compact") return Compact(rest);
    return Usage();
}
