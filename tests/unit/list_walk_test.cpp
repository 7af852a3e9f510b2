// The one walk over the list: what each entry sees of the check switch, the source pack and its
// destination, and where a source pack stops it.
#include "engine/list_walk.h"

#include <gtest/gtest.h>

#include "engine/source_pack.h"
#include "pack/pack_file.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_files.h"

namespace {

ListEntry Entry(char letter, const std::string& name = "", const std::string& source = "", const std::string& entry = "") {
    ListEntry listed;
    listed.letter = letter;
    listed.name = name;
    listed.source = source;
    listed.entry = entry;
    return listed;
}

// Opens a pack of its own for every P entry that names one, and stops at the name "stop".
class RecordingOpener : public SourcePackOpener {
public:
    std::vector<int> opened;
    std::vector<std::unique_ptr<CPackFile>> packs;

    bool Open(const UpdateList& list, int index, CPackFile** pack) override {
        opened.push_back(index);
        *pack = nullptr;
        if (list[index].name == "stop") return false;
        if (list[index].name.empty()) return true;
        packs.emplace_back(new CPackFile(list[index].name.c_str()));
        *pack = packs.back().get();
        return true;
    }
};

// Each step as "index letter checking pack destination", the pack by the name it was opened
// under, the destination "-" for none and "(too long)" when it does not fit.
std::vector<std::string> Walked(const UpdateList& list, const std::string& folder, SourcePackOpener& packs,
                                bool* stopped = nullptr, int* stoppedAt = nullptr) {
    std::vector<std::string> steps;
    ListWalk walk(list, folder, packs);
    WalkStep step;
    while (walk.Next(&step)) {
        std::string destination = step.pathFits ? step.fullPath : step.fullPath.empty() ? "-" : "(too long)";
        steps.push_back(std::to_string(step.index) + " " + step.Letter() + " " + (step.checking ? "on" : "off") + " " +
                        (step.sourcePack ? step.sourcePack->GetPath() : "-") + " " + destination);
    }
    if (stopped) *stopped = walk.Stopped();
    if (stoppedAt) *stoppedAt = walk.StoppedAt();
    return steps;
}

TEST(ListWalkTest, EachEntrySeesTheSwitchTheSourcePackAndItsDestination) {
    UpdateList list;
    list.entries = {Entry('C', "a.txt"), Entry('P', "one.pak"), Entry('N'), Entry('R', "sub\\b.txt"),
                    Entry('I', "game.pak", "src", "entry"), Entry('P'), Entry('E'), Entry('C', std::string(250, 'x')),
                    Entry('P', "two.pak"), Entry('I', "game.pak", "s", "e")};
    RecordingOpener packs;
    bool stopped = true;
    EXPECT_EQ(Walked(list, "C:\\Game\\", packs, &stopped),
              (std::vector<std::string>{"0 C on - C:\\Game\\a.txt",
                                        "1 P on one.pak -",
                                        "2 N off one.pak -",
                                        "3 R off one.pak C:\\Game\\sub\\b.txt",
                                        "4 I off one.pak C:\\Game\\game.pak",
                                        "5 P off - -",
                                        "6 E on - -",
                                        "7 C on - (too long)",
                                        "8 P on two.pak -",
                                        "9 I on two.pak C:\\Game\\game.pak"}));
    EXPECT_FALSE(stopped);
    EXPECT_EQ(packs.opened, (std::vector<int>{1, 5, 8})) << "each P entry is opened once, in list order";
}

TEST(ListWalkTest, ASourcePackThatStopsTheWalkEndsItAtItsEntry) {
    UpdateList list;
    list.entries = {Entry('C', "a.txt"), Entry('P', "stop"), Entry('C', "b.txt")};
    RecordingOpener packs;
    bool stopped = false;
    int at = -1;
    EXPECT_EQ(Walked(list, "", packs, &stopped, &at), (std::vector<std::string>{"0 C on - a.txt"}));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(at, 1);
}

// The silent opener reads each pack's index as pass 1 does: a missing file serves loose files, a
// pack that is there but cannot be read whole stops the walk where the run would ask about it.
TEST(ListWalkTest, QuietSourcePacksStopAtAPackThatDoesNotReadWhole) {
    TempDir dir;
    PackBuilder builder;
    builder.Add("a.txt", "packed a");
    Bytes whole = builder.Build();
    WriteFileBytes(dir.Path("whole.pak"), whole);
    WriteFileBytes(dir.Path("cut.pak"), Bytes(whole.begin(), whole.end() - 1));
    WriteFileBytes(dir.Path("empty.pak"), Bytes());
    for (const char* damaged : {"cut.pak", "empty.pak"}) {
        SCOPED_TRACE(damaged);
        UpdateList list;
        list.entries = {Entry('P', dir.Path("whole.pak")), Entry('I', "g.pak", "a.txt", "a.txt"),
                        Entry('P', dir.Path("missing.pak")), Entry('C', "a.txt"), Entry('P', dir.Path(damaged)),
                        Entry('C', "a.txt")};
        QuietSourcePacks packs;
        ListWalk walk(list, "", packs);
        WalkStep step;
        std::vector<bool> inPack;
        while (walk.Next(&step)) {
            if (step.Letter() != 'P') inPack.push_back(SourceInPack(step));
        }
        EXPECT_EQ(inPack, (std::vector<bool>{true, false}));
        EXPECT_TRUE(walk.Stopped());
        EXPECT_EQ(walk.StoppedAt(), 4);
        EXPECT_EQ(packs.Unreadable(), dir.Path(damaged));
    }
}

}  // namespace
