// patchkit check against patchkit apply on generated update sets: whatever check says the run
// ends with, the run ends with, word for word; and a stop that check foresees before the
// first write leaves the install as it was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pack_builder.h"
#include "tests/support/signed_set.h"
#include "tests/tools/tool_run.h"

namespace {

// A generator of its own, so that every platform and library makes the same sets.
class Dice {
public:
    explicit Dice(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Below(uint32_t n) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return uint32_t(m_state % n);
    }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

private:
    uint64_t m_state;
};

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

// A pack as the set or the install may hold it: whole, cut short, empty, not a pack, missing.
void PutPack(Dice& dice, const std::string& path, PackBuilder builder) {
    std::string whole = PackBytes(builder);
    switch (dice.Below(8)) {
        case 0: PutFile(path, whole.substr(0, whole.size() - 1 - dice.Below(12))); break;
        case 1: PutFile(path, ""); break;
        case 2: PutFile(path, "not a pack at all"); break;
        case 3: break;  // missing
        default: PutFile(path, whole); break;
    }
}

// The names a list may use, some in two spellings of one file (the separator, the case).
const char* const kLooseNames[] = {"a.txt", "b.txt", "e.txt", "sub\\c.txt", "sub/c.txt", "A.TXT", "gone.txt"};
const char* const kEntryNames[] = {"a.txt", "b.txt", "e.txt", "A.TXT", "new.txt", "gone.txt"};
const char* const kPacks[] = {"game.pak", "GAME.PAK", "sub\\other.pak", "sub/other.pak", "nopack.pak"};
const char* const kSourcePacks[] = {"src.pak", "src.pak", "missing.pak", "SRC.PAK"};

std::string RandomListLine(Dice& dice) {
    switch (dice.Below(17)) {
        case 0:
        case 1:
        case 2: return std::string("C\t") + dice.Pick(kLooseNames);
        case 3:
        case 4: return std::string("R\t") + dice.Pick(kLooseNames);
        case 5:
        case 6:
        case 7: return std::string("I\t") + dice.Pick(kPacks) + "\t" + dice.Pick(kLooseNames) + "\t" + dice.Pick(kEntryNames);
        case 8: return std::string("I\t") + dice.Pick(kPacks) + "\t" + dice.Pick(kEntryNames);  // source names the entry
        case 9: return std::string("P\t") + dice.Pick(kSourcePacks);
        case 10: return "P";
        case 11: return dice.OneIn(3) ? "E" : "N";
        case 12: return dice.OneIn(2) ? "N" : "E\textra field";
        case 13: return "I\tgame.pak\te.txt";  // an empty source
        default: {
            // Odd and hostile lines: dropped, cut, or refusing the whole list.
            const char* const odd[] = {"",     " C\ta.txt",     "c\ta.txt",        "I\tgame.pak",
                                       "R",    "C\ta.txt b.txt", "Q what",          "C\t..\\evil.txt",
                                       "\x1A" "C\ta.txt"};
            if (dice.OneIn(6)) return "C\t" + std::string(250 + dice.Below(20), 'x') + "a.txt";
            return dice.Pick(odd);
        }
    }
}

void MakeSet(Dice& dice, const TempDir& dir) {
    // The install: the game, loose files, packs.
    PutFile(dir.Path("install/Tovalune.exe"), "game");
    const char* const installLoose[] = {"a.txt", "b.txt", "e.txt", "sub/c.txt"};
    for (const char* name : installLoose) {
        if (dice.OneIn(4)) continue;
        PutFile(dir.Path("install/") + name, dice.OneIn(3) ? std::string("new ") + name : std::string("old ") + name);
    }
    if (dice.OneIn(8)) PutFile(dir.Path("install/gone.txt"), "");
    PackBuilder game;
    for (const char* name : kEntryNames) {
        if (dice.OneIn(3)) continue;
        game.Add(name, dice.OneIn(3) ? std::string("new ") + name : dice.OneIn(6) ? "" : std::string("old ") + name);
    }
    PutPack(dice, dir.Path("install/game.pak"), game);
    PackBuilder other;
    other.Add("a.txt", "old a.txt");
    PutPack(dice, dir.Path("install/sub/other.pak"), other);

    // The update set: loose sources (some empty, some missing) and the source pack.
    const char* const setLoose[] = {"a.txt", "b.txt", "e.txt", "sub/c.txt", "new.txt"};
    for (const char* name : setLoose) {
        if (dice.OneIn(5)) continue;
        PutFile(dir.Path("patch/") + name, std::string(name) == "e.txt" || dice.OneIn(8) ? "" : std::string("new ") + name);
    }
    PackBuilder source;
    for (const char* name : {"a.txt", "b.txt", "new.txt", "e.txt"}) {
        if (dice.OneIn(2)) source.Add(name, std::string(name) == "e.txt" ? "" : std::string("packed ") + name);
    }
    PutPack(dice, dir.Path("patch/src.pak"), source);

    std::string list;
    int lines = 1 + int(dice.Below(dice.OneIn(2) ? 4 : 9));
    for (int i = 0; i < lines; ++i) list += RandomListLine(dice) + (dice.OneIn(5) ? "\n" : "\r\n");
    PutFile(dir.Path("patch/UpDate.lst"), list);

    // Some sets carry "UpDate.sum": of every file of the set, or with one line missing, or with
    // a file changed after it was made.
    if (!dice.OneIn(4)) return;
    std::vector<std::string> summed{"UpDate.lst"};
    for (const char* name : {"a.txt", "b.txt", "e.txt", "sub/c.txt", "new.txt", "src.pak"}) {
        if (FileExistsOnDisk(dir.Path("patch/") + name) && !dice.OneIn(8)) summed.push_back(name);
    }
    PutFile(dir.Path("patch/UpDate.sum"), SumOfFiles(dir.Path("patch"), summed));
    if (dice.OneIn(3)) PutFile(dir.Path("patch/") + summed[dice.Below(uint32_t(summed.size()))], "changed");
}

// The run's end as check tells it ("stop: TEXT", "closing: TEXT"), and as apply prints it.
std::string EndOfCheck(const std::string& out) {
    size_t at = out.rfind("\nstop: ");
    size_t closing = out.rfind("\nclosing: ");
    if (closing != std::string::npos && (at == std::string::npos || closing > at)) at = closing;
    if (out.compare(0, 6, "stop: ") == 0 && at == std::string::npos) return out;
    return at == std::string::npos ? "(no end): " + out : out.substr(at + 1);
}
std::string EndOfApply(const std::string& out) {
    const std::string stop = "[アップデート中止] ", closing = "[アップデート終了] ";
    size_t s = out.rfind(stop), c = out.rfind(closing);
    if (s != std::string::npos && (c == std::string::npos || s > c)) return "stop: " + out.substr(s + stop.size());
    if (c != std::string::npos) return "closing: " + out.substr(c + closing.size());
    return "(no end): " + out;
}

// Every stop that check shows is the plan's, seen before the first write.
bool ForeseenBeforeTheFirstWrite(const std::string& checked) {
    return checked.find("\nstop: ") != std::string::npos || checked.compare(0, 6, "stop: ") == 0;
}

// check, then apply, on the set and install below dir: the same end, word for word, and the same
// exit status; a stop that check foresaw leaves the install as it was.
bool CheckAgreesWithApply(const TempDir& dir) {
    ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
    auto before = Snapshot(dir.Path("install"));
    ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
    std::string foreseen = EndOfCheck(checked.out), done = EndOfApply(applied.out);
    bool agree = foreseen == done && checked.exitCode == applied.exitCode;
    EXPECT_TRUE(agree) << "check:\n" << checked.out << "apply:\n" << applied.out << applied.err;
    if (ForeseenBeforeTheFirstWrite(checked.out)) {
        bool kept = Snapshot(dir.Path("install")) == before;
        EXPECT_TRUE(kept) << "check:\n" << checked.out << "apply:\n" << applied.out;
        agree = agree && kept;
    }
    return agree;
}

// How many sets a run of the test tries: DIFFERENTIAL_SETS, or the default.
int SetsToTry(int byDefault) {
    const char* wanted = std::getenv("DIFFERENTIAL_SETS");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : byDefault;
}

TEST(DifferentialTest, CheckForeseesWhatApplyDoes) {
    const int sets = SetsToTry(300);
    int disagreements = 0;
    for (int seed = 1; seed <= sets; ++seed) {
        Dice dice{uint64_t(seed)};
        TempDir dir;
        MakeSet(dice, dir);
        SCOPED_TRACE("set " + std::to_string(seed) + ", list:\n" + GetFile(dir.Path("patch/UpDate.lst")));
        if (!CheckAgreesWithApply(dir)) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0) << "of " << sets << " sets";
}

// Sets that make writes: two versions of a game, the set between them (guarded, with deltas or
// without, its guard lines in any order), and an install that is the old version, partly the new
// one already, another version, or with files and packs missing or cut short.
namespace fs = std::filesystem;

// Text of some kilobytes, so that a small change ships as a delta.
std::string Body(Dice& dice, const std::string& seed) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += seed + " line " + std::to_string(i) + "\n";
    if (dice.OneIn(3)) text += std::string(dice.Below(4000), char('a' + dice.Below(26)));
    return text;
}

// A version of the game: loose files and a pack, each with content of its version (v) or another.
struct GameVersion {
    std::map<std::string, std::string> loose;
    std::map<std::string, std::string> entries;  // of data/game.pak
};

GameVersion Changed(Dice& dice, const GameVersion& from, const std::string& tag) {
    GameVersion to = from;
    for (auto& file : to.loose) {
        if (file.first != "Tovalune.exe" && dice.OneIn(2)) file.second.insert(dice.Below(uint32_t(file.second.size())), tag);
    }
    for (auto& entry : to.entries) {
        if (dice.OneIn(2)) entry.second.insert(dice.Below(uint32_t(entry.second.size()) + 1), tag);
    }
    if (dice.OneIn(2)) to.loose["added_" + tag + ".txt"] = "added " + tag;
    if (dice.OneIn(2)) to.entries["added" + tag + ".bin"] = "entry added " + tag;
    // Some change, always: make refuses a set of none.
    if (to.loose == from.loose && to.entries == from.entries) to.entries["c.bin"] += tag;
    return to;
}

void PutVersion(const GameVersion& version, const std::string& root) {
    for (const auto& file : version.loose) PutFile(root + "/" + file.first, file.second);
    PackBuilder pack;
    for (const auto& entry : version.entries) pack.Add(entry.first, entry.second);
    PutFile(root + "/data/game.pak", PackBytes(pack));
}

// The guard lines of "UpDate.sum" shuffled among themselves; every other line stays where it is.
void ShuffleGuardLines(Dice& dice, const std::string& sumPath) {
    std::string sum = GetFile(sumPath);
    std::vector<std::string> lines;
    for (size_t at = 0; at < sum.size();) {
        size_t end = sum.find('\n', at);
        end = end == std::string::npos ? sum.size() : end + 1;
        lines.push_back(sum.substr(at, end - at));
        at = end;
    }
    std::vector<size_t> guards;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 6, "guard ") == 0) guards.push_back(i);
    }
    std::vector<std::string> shuffled;
    for (size_t i : guards) shuffled.push_back(lines[i]);
    for (size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[dice.Below(uint32_t(i))]);
    for (size_t k = 0; k < guards.size(); ++k) lines[guards[k]] = shuffled[k];
    std::string out;
    for (const std::string& line : lines) out += line;
    PutFile(sumPath, out);
}

// The install: the old version with some of its files new already, of another version, missing,
// or its pack cut short, emptied, missing or the new one.
void MakeInstall(Dice& dice, const std::string& root, const GameVersion& old, const GameVersion& made,
                 const GameVersion& other) {
    GameVersion install = old;
    for (auto& file : install.loose) {
        if (file.first == "Tovalune.exe") continue;
        switch (dice.Below(10)) {
            case 0: file.second = made.loose.at(file.first); break;
            case 1: file.second = other.loose.at(file.first); break;
            default: break;
        }
    }
    for (auto& entry : install.entries) {
        switch (dice.Below(10)) {
            case 0: entry.second = made.entries.at(entry.first); break;
            case 1: entry.second = other.entries.at(entry.first); break;
            default: break;
        }
    }
    PutVersion(install, root);
    for (const auto& file : install.loose) {
        if (file.first != "Tovalune.exe" && dice.OneIn(12)) fs::remove(root + "/" + file.first);
    }
    std::string pack = root + "/data/game.pak";
    switch (dice.Below(12)) {
        case 0: PutFile(pack, GetFile(pack).substr(0, GetFile(pack).size() - 1 - dice.Below(20))); break;
        case 1: fs::remove(pack); break;
        case 2: PutFile(pack, ""); break;
        default: break;
    }
}

TEST(DifferentialTest, CheckForeseesWhatApplyDoesOnMadeSets) {
    const int sets = SetsToTry(60);
    int disagreements = 0;
    for (int seed = 1; seed <= sets; ++seed) {
        Dice dice{uint64_t(seed) + 1000};
        TempDir dir;
        GameVersion old;
        old.loose["Tovalune.exe"] = "game";
        old.loose["readme.txt"] = Body(dice, "readme");
        old.loose["data/config.ini"] = Body(dice, "config");
        old.loose["data/sub/map.dat"] = Body(dice, "map");
        old.entries["a.bin"] = Body(dice, "a");
        old.entries["b.bin"] = Body(dice, "b");
        old.entries["c.bin"] = "small c";
        GameVersion made = Changed(dice, old, "NEW"), other = Changed(dice, old, "OTHER");
        PutVersion(old, dir.Path("old"));
        PutVersion(made, dir.Path("new"));
        std::vector<std::string> args{"make", dir.Path("old"), dir.Path("new"), dir.Path("patch")};
        bool delta = dice.OneIn(2);
        if (delta) args.push_back("--delta");
        ToolResult madeSet = RunPatchkit(args);
        ASSERT_EQ(madeSet.exitCode, 0) << madeSet.err;
        if (dice.OneIn(2)) ShuffleGuardLines(dice, dir.Path("patch/UpDate.sum"));
        MakeInstall(dice, dir.Path("install"), old, made, other);
        SCOPED_TRACE("made set " + std::to_string(seed) + (delta ? " with deltas" : "") + ", list:\n" +
                     GetFile(dir.Path("patch/UpDate.lst")) + "sum:\n" + GetFile(dir.Path("patch/UpDate.sum")));
        if (!CheckAgreesWithApply(dir)) ++disagreements;
        // A second run of the same set on what the first left.
        if (!CheckAgreesWithApply(dir)) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0) << "of " << sets << " sets, each applied twice";
}

}  // namespace
