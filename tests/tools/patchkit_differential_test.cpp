// patchkit check against patchkit apply on generated update sets: whatever check says the run
// ends with, the run ends with, word for word; and a stop that check foresees before the
// first write leaves the install as it was, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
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

// A stop that check sees before the first write: every finding but a prompt of an entry that
// the apply pass meets.
bool ForeseenBeforeTheFirstWrite(const std::string& checked) {
    if (checked.find("\nstop: ") == std::string::npos && checked.compare(0, 6, "stop: ") != 0) return false;
    for (size_t at = checked.find(": prompt: "); at != std::string::npos; at = checked.find(": prompt: ", at + 1)) {
        size_t lineStart = checked.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (checked.compare(lineStart, 5, "line ") == 0) return false;
    }
    return true;
}

TEST(DifferentialTest, CheckForeseesWhatApplyDoes) {
    constexpr int kSets = 300;
    int disagreements = 0;
    for (int seed = 1; seed <= kSets; ++seed) {
        Dice dice{uint64_t(seed)};
        TempDir dir;
        MakeSet(dice, dir);
        SCOPED_TRACE("set " + std::to_string(seed) + ", list:\n" + GetFile(dir.Path("patch/UpDate.lst")));
        ToolResult checked = RunPatchkit({"check", dir.Path("patch"), dir.Path("install")});
        auto before = Snapshot(dir.Path("install"));
        ToolResult applied = RunPatchkit({"apply", dir.Path("patch"), dir.Path("install")});
        std::string foreseen = EndOfCheck(checked.out), done = EndOfApply(applied.out);
        bool agree = foreseen == done && checked.exitCode == applied.exitCode;
        EXPECT_TRUE(agree) << "check:\n" << checked.out << "apply:\n" << applied.out << applied.err;
        if (!agree) ++disagreements;
        if (ForeseenBeforeTheFirstWrite(checked.out)) {
            EXPECT_TRUE(Snapshot(dir.Path("install")) == before) << "check:\n" << checked.out << "apply:\n" << applied.out;
        }
    }
    EXPECT_EQ(disagreements, 0) << "of " << kSets << " sets";
}

}  // namespace
