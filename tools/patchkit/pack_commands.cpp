// patchkit pack list | verify | extract | create | compact
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "engine/list_names.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "pack/pack_compact.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "tools/patchkit/commands.h"
#include "tools/patchkit/console.h"
#include "tools/patchkit/file_copy.h"
#include "tools/patchkit/list_text.h"
#include "tools/patchkit/output_path.h"
#include "tools/patchkit/pack_survey_text.h"
#include "tools/patchkit/pack_output_writer.h"
#include "tools/patchkit/tool_fs.h"
#include "tools/patchkit/windows_names.h"

namespace {

// Prints the message and hands back the failing exit code, so that a command can end with "return
// Failed(...)". A callback that has to return bool calls it for the message alone and drops the
// code.
int Failed(const std::string& message) {
    PrintErr("patchkit: " + message + "\n");
    return kExitFailed;
}

// The parameter is unsigned, so a caller holding a signed value rules out a negative one before
// the cast, as is done with sameNameAs.
std::string Number(uint64_t value) { return std::to_string(value); }

// --- list ---

std::string ListLine(uint32_t position, const SurveyedRecord& item) {
    const PackIndexRecord& r = item.record;
    std::string line = "#" + Number(position) + "\t" + (item.nameInside ? Shown(item.name) : "?") +
                       "\toffset=" + Number(r.dataOffset) + "\tsize=" + Number(r.dataSize) +
                       "\treserved=" + Number(r.reserved);
    // These tests are independent of each other, so one record can carry several notes; a record
    // with none of them ends after its reserved field.
    if (!item.nameInside) line += "\t[name outside the file]";
    if (item.nameCut) line += "\t[name cut at " + Number(kFindableNameLength) + " bytes]";
    if (!item.contentInside) line += "\t[content outside the file]";
    if (item.sameNameAs >= 0) line += "\t[same name as #" + Number(uint64_t(item.sameNameAs)) + ": never found]";
    return line + "\n";
}

// Each object brings its own leading comma, except at position 0, so the caller needn't know which
// record is the last: position 0 starts with a newline, position 1 with a comma and a newline. A
// name outside the file and a negative sameNameAs both become null.
std::string ListJson(uint32_t position, const SurveyedRecord& item) {
    const PackIndexRecord& r = item.record;
    return std::string(position ? "," : "") + "\n{\"position\":" + Number(position) +
           ",\"name\":" + (item.nameInside ? JsonString(Shown(item.name)) : "null") +
           ",\"offset\":" + Number(r.dataOffset) + ",\"size\":" + Number(r.dataSize) +
           ",\"reserved\":" + Number(r.reserved) + ",\"name_inside\":" + (item.nameInside ? "true" : "false") +
           ",\"content_inside\":" + (item.contentInside ? "true" : "false") + ",\"same_name_as\":" +
           (item.sameNameAs >= 0 ? Number(uint64_t(item.sameNameAs)) : "null") + "}";
}

// Text for standard output, written out in pieces: a pack may list millions of records.
class OutText {
public:
    // Sends whatever is still held when the object goes out of scope, so the normal end of a
    // command needs no flush of its own.
    ~OutText() { Flush(); }
    void Add(const std::string& text) {
        m_text += text;
        // The size is tested after the append, so a piece may run past 65536 bytes, but the text
        // of one Add is not split between two pieces.
        if (m_text.size() >= (64u << 10)) Flush();
    }
    void Flush() {
        PrintOut(m_text);
        m_text.clear();
    }

private:
    std::string m_text;
};

// Records are written from the callback while the survey is still running; the totals and the
// problems follow from the finished survey. Problems found in the pack are only reported here and
// leave the exit code at success, unlike in Verify.
int List(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.compare(0, 2, "--") == 0 && arg != "--json") return UnknownOption(arg);
    }
    // The option counts only after the pack's path; with two arguments in any other arrangement
    // the usage is shown.
    bool json = args.size() == 2 && args[1] == "--json";
    if (args.size() != 1 && !json) return Usage();
    PackSurvey survey;
    std::string error;
    OutText out;
    if (json) out.Add("{\"records\":[");
    auto line = [&](uint32_t position, const SurveyedRecord& item) {
        out.Add(json ? ListJson(position, item) : ListLine(position, item));
    };
    if (!SurveyPack(args[0], &survey, &error, line)) {
        // Flushed by hand so that the records listed so far come out before the error message; the
        // destructor would send them only after it.
        out.Flush();
        return Failed(error);
    }
    if (json) {
        out.Add("],\n\"count\":" + Number(survey.recordCount) + ",\"dead_bytes\":" + Number(survey.deadBytes) +
                ",\"problems\":[");
        std::vector<std::string> problems = ProblemTexts(survey);
        for (size_t i = 0; i < problems.size(); ++i) out.Add((i ? "," : "") + JsonString(problems[i]));
        out.Add("]}\n");
    } else {
        for (const std::string& problem : ProblemTexts(survey)) out.Add("problem: " + problem + "\n");
        out.Add(Number(survey.recordCount) + " records, " + Number(survey.deadBytes) + " dead bytes\n");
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
    for (const std::string& warning : WarningTexts(survey)) text += "warning: " + warning + "\n";
    for (const std::string& problem : ProblemTexts(survey)) text += "problem: " + problem + "\n";
    // The verdict and the exit code both come from Sound(), not from whether a warning or problem
    // line was printed above.
    text += survey.Sound() ? "sound: " : "not sound: ";
    text += Shown(args[0]) + "\n";
    PrintOut(text);
    return survey.Sound() ? kExitOk : kExitFailed;
}

// --- extract ---

// A name becomes a path below the output folder: it must not climb out of it (a ".."
// component, a drive or stream colon, a leading separator) nor name a folder.
bool ExtractableName(const std::string& name) {
    if (name.empty() || !StaysInsideItsFolder(name)) return false;
    // True at the start and just after a separator. It catches a leading separator and a doubled
    // one in the loop, and a trailing one at the end: "a\b" passes, while "\a", "a\\b" and "a\" do
    // not.
    bool componentEmpty = true;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // In code page 932 the second byte of a character can have the value of a backslash. The
        // pair is skipped whole, so that such a byte isn't taken for a separator. A lead byte that
        // ends the name has no partner and is handled as a single byte.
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

// Serves only to bring names that may be equal together without keeping millions of strings.
// Different names can share a hash, so Extract compares the names themselves before it refuses.
uint64_t NameHash(const std::string& name) {
    uint64_t hash = 1469598103934665603u;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
    return hash;
}

// Works in two passes over the same chosen records: the first checks names and places and adds up
// the sizes, the second writes. With no names after the output folder it takes every record that
// is the first of its name, otherwise just the named ones.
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
    // The game finds the first of names that fold alike; the others are never read. One bit a
    // record: the index may be millions of records long.
    std::vector<bool> firstOfName;
    // Appends one bit per call, so the vector's index is the record's position only as long as the
    // survey reports each record once and in order.
    auto note = [&](uint32_t, const SurveyedRecord& item) { firstOfName.push_back(item.nameInside && item.sameNameAs < 0); };
    if (!SurveyPack(args[0], &survey, &error, note)) return Failed(error);
    // A survey can succeed on a pack whose index lies outside the file, so this is tested apart
    // from the survey's own failure.
    if (!survey.layout.indexInside) return Failed("the pack's index cannot be read: " + Shown(args[0]));

    std::vector<uint32_t> named;
    for (size_t i = 2; i < args.size(); ++i) {
        int32_t position = survey.Find(args[i]);
        if (position < 0) return Failed("no entry of that name: " + Shown(args[i]));
        named.push_back(uint32_t(position));
    }
    bool all = named.empty();
    uint32_t chosenCount = all ? uint32_t(std::count(firstOfName.begin(), firstOfName.end(), true)) : uint32_t(named.size());
    // Reads the chosen records again from the survey, one at a time into a single item, so a
    // callback must not keep a reference to it. It stops and returns false at the first record
    // that can't be read or that the callback turns down; the message has been printed by then.
    auto each = [&](const std::function<bool(uint32_t, const SurveyedRecord&)>& use) {
        SurveyedRecord item;
        for (uint32_t k = 0; k < (all ? survey.recordCount : uint32_t(named.size())); ++k) {
            uint32_t position = all ? k : named[k];
            if (all && !firstOfName[k]) continue;
            if (!survey.Record(position, &item)) return Failed("cannot read the pack: " + Shown(args[0])), false;
            if (!use(position, item)) return false;
        }
        return true;
    };

    // Every name is checked before anything is written.
    bool refused = false;
    uint64_t total = 0;
    auto refuse = [&](const std::string& why, const std::string& what) {
        PrintErr("patchkit: refused: " + why + ": " + what + "\n");
        refused = true;
    };
    std::set<std::string> told;
    std::vector<std::pair<uint64_t, uint32_t>> folded;  // Windows's form of each name, hashed
    bool read = each([&](uint32_t position, const SurveyedRecord& item) {
        const std::string& name = item.name;
        std::string path = NamedIn(args[1], name);
        if (kWindowsFileNames) {
            std::string problem = WindowsNameProblem(name);
            if (!problem.empty()) refuse("a name that Windows makes another file of (" + problem + ")", Shown(name));
            folded.push_back({NameHash(WindowsFoldedName(name)), position});
        }
        // The tests form a chain, so a record gets one reason from it, and the output folder is
        // looked at only for a name that has passed the tests before.
        if (item.nameCut) {
            refuse("the name is longer than " + Number(kLongestFindableName) + " bytes", Shown(name));
        } else if (!ExtractableName(name)) {
            refuse("the name would leave the output folder", Shown(name));
        } else if (!item.contentInside) {
            refuse("the content lies outside the pack", Shown(name));
        } else {
            std::string refusal;
            OutputPlace place = LookAtOutput(args[1], name, &refusal);
            // A link or a FIFO in a folder of many entries is told once.
            if (place == OutputPlace::Refused && told.insert(refusal).second) PrintErr("patchkit: refused: " + refusal + "\n");
            // Set for every refused place, even when its message was told before, because this
            // branch prints without going through refuse.
            if (place == OutputPlace::Refused) refused = true;
            if (place == OutputPlace::Folder) refuse("a folder has the entry's name", Shown(path));
            if (place == OutputPlace::File && !force) refuse("the file exists already (--force replaces it)", Shown(path));
        }
        // Becomes the full length of the progress display in the second pass.
        total += item.record.dataSize;
        return true;
    });
    if (!read) return kExitFailed;
    // Sorting puts equal hashes side by side, so comparing neighbours is enough to find
    // candidates: 5, 9, 5 becomes 5, 5, 9 and only the first two are read again. Among equal
    // hashes the lower position comes first.
    std::sort(folded.begin(), folded.end());
    SurveyedRecord first, second;
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i].first != folded[i - 1].first) continue;
        if (!survey.Record(folded[i - 1].second, &first) || !survey.Record(folded[i].second, &second))
            return Failed("cannot read the pack: " + Shown(args[0]));
        if (WindowsFoldedName(first.name) == WindowsFoldedName(second.name))
            refuse("names that Windows takes for one file", Shown(first.name) + ", " + Shown(second.name));
    }
    // Waits until here so that one run tells all the refusals instead of stopping at the first.
    if (refused) return kExitFailed;

    CFileHandle pack;
    if (!pack.OpenRead(args[0].c_str())) return Failed("cannot open the pack: " + Shown(args[0]));
    ConsoleProgress progress("extract", total);
    bool written = each([&](uint32_t, const SurveyedRecord& item) {
        // The content refers to the open pack by pointer, so the handle has to outlive the writing
        // pass.
        ContentRef content{&pack, item.record.dataOffset, item.record.dataSize};
        std::string path = NamedIn(args[1], item.name);
        if (!WriteContentFile({args[1], item.name, force}, content)) return Failed("cannot write " + Shown(path)), false;
        progress.Advance(item.record.dataSize);
        return true;
    });
    if (!written) return kExitFailed;
    progress.Finish();
    PrintOut(Number(chosenCount) + " entries written to " + Shown(args[1]) + "\n");
    return kExitOk;
}

// --- create, compact ---

int Create(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    OutputPath out = SplitOutputPath(args[1]);
    // Looked at before the source tree is read, so a taken output path is told without the wait
    // for a long listing.
    std::string refusal = NewOutputRefusal(out, "the pack");
    if (!refusal.empty()) return Failed(refusal);
    Tree tree;
    std::string error;
    ConsoleProgress listing("listing", 0);
    if (!ReadTree(args[0], &tree, &error, [&listing](uint64_t bytes) { listing.Advance(bytes); })) return Failed(error);
    listing.Finish();
    // ReadTree can succeed and still have refused some entries. They are all told, and then
    // nothing is written, so a pack is never made from part of a tree.
    for (const std::string& refusal : tree.refused) PrintErr("patchkit: refused: " + refusal + "\n");
    if (!tree.refused.empty()) return Failed("nothing written");
    std::map<std::string, std::string> byFoldedName;
    for (const TreeFile& file : tree.files) {
        if (file.name.size() > kLongestFindableName)
            return Failed("name longer than " + Number(kLongestFindableName) + " bytes, never found: " + Shown(file.name));
        // The emplace leaves an existing entry alone and reports false, so known.first still holds
        // the earlier spelling, and the message can show both names.
        auto known = byFoldedName.emplace(FoldedPackName(file.name), file.name);
        if (!known.second)
            return Failed("names differ only in case, only the first would be found: " + Shown(known.first->second) +
                          ", " + Shown(file.name));
    }
    RunTestHook("BEFORE_WRITING");
    WorkFolder work;
    // Made only after the names have passed, so a refused tree leaves no work folder behind.
    if (!work.Make(out.folder, out.name + ".partial", &error)) return Failed(error);
    const uint8_t unnamed[10] = {};
    PackOutputWriter writer;
    if (!writer.Open(work.PathOf(out.name), unnamed)) return Failed(work.Told(writer.Error()));
    uint64_t total = 0;
    for (const TreeFile& file : tree.files) total += file.size;
    ConsoleProgress progress("create", total);
    for (const TreeFile& file : tree.files) {
        CFileHandle in;
        ContentRef content;
        if (!OpenTreeContent(tree, file, in, &content, &error)) return Failed(error);
        PackIndexRecord record{};
        // The length counts the closing NUL that is written with the name: "a.txt" has 5 bytes and
        // is recorded as 6. The two must change together.
        record.nameLength = uint32_t(file.name.size() + 1);
        record.dataSize = content.size;
        // The writer fills in both offsets as it appends, so the record can be added only after
        // the name and the content are in. The content is not tried when the name fails.
        if (!writer.AppendBytes(file.name + '\0', &record.nameOffset) ||
            !writer.AppendContent(content, &record.dataOffset))
            return Failed(work.Told(writer.Error()));
        writer.AddRecord(record);
        // Advances by the listed size, the same figure that total was summed from, so the display
        // ends at its full length.
        progress.Advance(file.size);
    }
    if (!writer.Finish()) return Failed(work.Told(writer.Error()));
    // The pack gets its final name only after Finish has succeeded; a failure before this leaves
    // nothing at the output path.
    if (!work.MoveOut(out.name, out.name, &error)) return Failed(error);
    progress.Finish();
    PrintOut(Number(tree.files.size()) + " entries written to " + Shown(args[1]) + "\n");
    return kExitOk;
}

// --- compact ---

int Compact(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    // The pack writer would replace both; OUT may even be the pack itself.
    OutputPath out = SplitOutputPath(args[1]);
    std::string refusal = NewOutputRefusal(out, "the pack");
    if (!refusal.empty()) return Failed(refusal);
    PackSurvey survey;
    std::string error;
    uint64_t total = 0;
    // Sums the contents during the survey, which spares a second pass over the index for the
    // progress total.
    auto add = [&total](uint32_t, const SurveyedRecord& item) { total += item.record.dataSize; };
    if (!SurveyPack(args[0], &survey, &error, add)) return Failed(error);
    // A pack with problems is not rewritten; they are listed on the error stream and the command
    // stops before a work folder is made.
    if (!survey.Sound()) {
        for (const std::string& problem : ProblemTexts(survey)) PrintErr("problem: " + problem + "\n");
        return Failed("the pack is not sound; nothing written: " + Shown(args[0]));
    }
    // Copied out now because the next line resets the survey.
    int64_t before = survey.layout.fileLength;
    survey = PackSurvey{};
    RunTestHook("BEFORE_WRITING");
    WorkFolder work;
    if (!work.Make(out.folder, out.name + ".partial", &error)) return Failed(error);
    ConsoleProgress progress("compact", total);
    // The callback gets the running amount done, not a step, hence Set where the other commands
    // use Advance.
    bool compacted = CompactPack(args[0], work.PathOf(out.name), [&](uint64_t done, uint64_t) { progress.Set(done); });
    if (!compacted) return Failed("cannot compact " + Shown(args[0]) + " into " + Shown(args[1]) + ": " +
                                  SystemErrorText(GetLastSystemError()));
    if (!work.MoveOut(out.name, out.name, &error)) return Failed(error);
    progress.Finish();
    CFileHandle after;
    // The new length is read from the file at its final path, after the move.
    if (!after.OpenRead(args[1].c_str())) return Failed("cannot open the pack: " + Shown(args[1]));
    PrintOut("before: " + Number(uint64_t(before)) + " bytes\nafter: " + Number(uint64_t(after.GetLength())) + " bytes\n");
    return kExitOk;
}

}  // namespace

// Takes the subcommand off the front, so in each command args[0] is the first operand: the pack,
// or for create the folder to read. An unknown subcommand shows the usage, as an empty list does.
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
