// patchkit on trees and packs a publisher should never have been able to ship: each is refused
// with its exact message, and the folder it ran in is the same afterwards, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/pack_builder.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// The builder is taken by value, so a chain of Add calls on a temporary can be handed in as it
// stands. The string is built from the byte range and not from a C string, so zero bytes inside
// the pack survive on the way to PutFile.
std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

// Compared whole in two places: as the output of --help, and on the error stream after the line
// that names an unknown option. A change to the tool's usage text has to be made here word for
// word, blanks included.
const char kUsage[] =
    "usage:\n"
    "  patchkit make OLD NEW OUT [--exe Update.exe] [--split] [--list] [--product NAME] [--no-guard]\n"
    "                            [--delta]\n"
    "  patchkit check PATCH [INSTALL] [--json] [--publisher-key PUB.pem] [--product NAME]\n"
    "  patchkit keygen KEY.pem PUB.pem\n"
    "  patchkit sign PATCH --key KEY.pem\n"
    "  patchkit apply PATCH INSTALL [--retry N] [--product NAME]\n"
    "  patchkit pack list PACK [--json]\n"
    "  patchkit pack verify PACK\n"
    "  patchkit pack extract PACK OUTDIR [NAME...] [--force]\n"
    "  patchkit pack create DIR PACK\n"
    "  patchkit pack compact PACK OUT\n"
    "  patchkit --help\n";

// One run in a fresh folder: setUp lays out old/, new/ and whatever else, args names what the
// tool is given (relative names are taken below the folder), and err is all it may print.
struct HostileCase {
    // Names the row in each failure message through SCOPED_TRACE, since a table's rows share the
    // same assertion lines.
    const char* what;
    // Runs once old/, new/ and Update.exe are there and before the first snapshot, so whatever it
    // lays out counts as input that the run must leave alone.
    std::function<void(const TempDir&)> setUp;
    std::vector<std::string> args;
    int exitCode;
    // A function and not a string, because many messages hold the path of the run's folder, which
    // is known only once that folder is made. It is called after the tool has run, so a canonical
    // path it asks for must still exist then.
    std::function<std::string(const TempDir&)> err;
    // The index records that the inputs claim, which the memory bound allows for.
    uint64_t claimedRecords = 0;
    bool keepOut = true;  // false for a listing of millions of lines
    // A shell command run in the folder after the command's checks, before it writes; and what
    // it leaves there, as Snapshot gives it.
    std::string race = {};
    // Merged into the snapshot taken before the run. The merge keeps an item that is already
    // there, so this can only announce new names, not a change to a file that setUp made.
    std::map<std::string, std::string> raceLeaves = {};
};

// The most memory patchkit may hold above what it holds for a trivial run: 64 MiB, and 32 bytes
// for each index record that a pack claims.
uint64_t MemoryBound(uint64_t claimedRecords) {
    // Measured once, at the first call, by a run on a pack file of six bytes in a folder of its
    // own, and kept for the life of the test process. The exit code is not looked at; only the
    // peak matters here.
    static const uint64_t baseline = [] {
        TempDir dir;
        PutFile(dir.Path("one.pak"), "QVR001");
        return RunPatchkit({"pack", "verify", dir.Path("one.pak")}).peakBytes;
    }();
    // With 2,000,000 claimed records the last term is 64,000,000 bytes, on top of 67,108,864 for
    // the fixed part. The count is 64 bits wide, so the product does not wrap for any count a
    // 32-bit field can claim.
    return baseline + (64u << 20) + 32 * claimedRecords;
}

// The arguments with names below the folder made full; options and "" stay.
std::vector<std::string> Placed(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> placed;
    for (const std::string& arg : args) {
        // Words are told apart by their text and not by their position: the value after --exe or
        // --key is made a full path like any other name. A table row must not call a file "list"
        // or "check", and a subcommand that is new to the tables has to be added here, or it is
        // turned into a path.
        bool plain = arg.empty() || arg[0] == '-' || arg == "make" || arg == "pack" || arg == "create" ||
                     arg == "compact" || arg == "extract" || arg == "check" || arg == "list" || arg == "verify" ||
                     arg == "sign" || arg == "keygen";
        placed.push_back(plain ? arg : dir.Path(arg));
    }
    return placed;
}

// The order in a row matters: lay out, take the snapshot, add what the race will leave, run,
// compare. A file laid out after the snapshot would be reported as made by the tool, and a race's
// file left out of the snapshot would be too.
void RunTable(const std::vector<HostileCase>& cases) {
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.Path("old"));
        fs::create_directories(dir.Path("new"));
        // Put there for every row, since kMake names it with --exe. A row that is about another
        // refusal must not fail for want of a program.
        PutFile(dir.Path("Update.exe"), UpdaterBytes());
        c.setUp(dir);
        auto before = Snapshot(dir.path());
        ToolOptions options;
        options.keepOut = c.keepOut;
        // Under AddressSanitizer freed blocks stay resident in its quarantine, up to 256 MiB: the
        // bound is for what the tool itself holds.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Added at the end, because the sanitizer lets a later setting of the same option override
        // an earlier one; what the caller had set otherwise stays in force. With the variable
        // unset the value is just ":quarantine_size_mb=16".
        options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=16";
        // The command starts by entering the run's folder, so races can be written with relative
        // names, and && keeps it from running elsewhere if that fails. The single quotes carry
        // blanks in the path, but the path itself must hold no single quote.
        if (!c.race.empty()) options.environment["PATCHKIT_TEST_HOOK_BEFORE_WRITING"] = "cd '" + dir.path() + "' && " + c.race;
        // From here on the snapshot says what must be there after the run, not what is there now.
        // If the tool took away a link that the race had made, the last loop would report it as
        // removed.
        before.insert(c.raceLeaves.begin(), c.raceLeaves.end());
        ToolResult result = RunPatchkit(Placed(dir, c.args), options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The whole error stream is compared, so an extra warning, a missing line or another order
        // of refusals fails the row.
        EXPECT_EQ(result.err, c.err(dir));
        EXPECT_LE(result.peakBytes, MemoryBound(c.claimedRecords));
        auto after = Snapshot(dir.path());
        // This direction finds files that were made or altered; the loop after it finds those that
        // are gone. Neither alone would do: a renamed file shows as one made and one removed.
        for (const auto& [name, item] : after) {
            auto was = before.find(name);
            EXPECT_TRUE(was != before.end() && was->second == item) << "made or changed: " << name << " = " << item;
        }
        for (const auto& [name, item] : before) EXPECT_TRUE(after.count(name)) << "removed: " << name;
    }
}

// For messages that hold no path. The text is captured by copy, so the function stays good after
// the argument, often a temporary, is gone.
std::function<std::string(const TempDir&)> Says(const std::string& text) {
    return [text](const TempDir&) { return text; };
}

// RunTable turns old, new, out and Update.exe into paths below the run's folder, so the same
// arguments serve rows in different folders.
const std::vector<std::string> kMake = {"make", "old", "new", "out", "--exe", "Update.exe"};
// The last line on the error stream when make refuses its trees or its output folder. Since the
// stream is compared whole, those rows must end their expected text with it; a usage error ends
// with kUsage instead.
const std::string kNothing = "patchkit: nothing written\n";

TEST(HostileTest, MakeRefusesAndLeavesEveryFolderAsItWas) {
    std::vector<HostileCase> cases = {
        {"OUT exists",
         [](const TempDir& d) {
             PutFile(d.Path("new/a.txt"), "a");
             PutFile(d.Path("out/keep.txt"), "someone else's");
         },
         kMake, 1, [](const TempDir& d) { return "refused: it exists already; nothing is replaced: " + d.Path("out") + "\n" + kNothing; }},
        {"OUT.partial is NEW itself",
         [](const TempDir& d) {
             // OUT is "build", so the work folder make would use is "build.partial", which here is
             // the NEW tree itself. Taking it for a leftover of an earlier run and clearing it
             // would destroy the input.
             PutFile(d.Path("build.partial/a.txt"), "the only copy");
         },
         {"make", "old", "build.partial", "build", "--exe", "Update.exe"}, 1,
         [](const TempDir& d) {
             return "refused: it exists already; nothing is replaced: " + d.Path("build.partial") + "\n" + kNothing;
         }},
        {"a link out of the tree",
         [](const TempDir& d) {
             PutFile(d.Path("outside/secret.txt"), "secret");
             // A relative link target counts from the folder that holds the link, so "../outside"
             // seen from new/ is the folder beside it, below the run's own folder but out of the
             // tree.
             fs::create_symlink("../outside/secret.txt", d.Path("new/config.txt"));
         },
         kMake, 1,
         [](const TempDir& d) {
             // The message gives the target as resolved on disk. That can differ from d.Path when
             // the temporary folder is itself reached through a link, hence canonical; the tree
             // after "in" stays as it was given on the command line.
             return "refused: a link that leads out of the tree: config.txt -> " +
                    fs::canonical(d.Path("outside/secret.txt")).string() + " (in " + d.Path("new") + ")\n" + kNothing;
         }},
        {"a link to a folder out of the tree, in OLD",
         [](const TempDir& d) {
             // The same rule for the other side: OLD is listed as strictly as NEW, and a link to a
             // folder is refused like one to a file. The file in NEW keeps the trees different.
             fs::create_directories(d.Path("outside"));
             fs::create_symlink("../outside", d.Path("old/data"));
             PutFile(d.Path("new/a.txt"), "a");
         },
         kMake, 1,
         [](const TempDir& d) {
             return "refused: a link that leads out of the tree: data -> " + fs::canonical(d.Path("outside")).string() +
                    " (in " + d.Path("old") + ")\n" + kNothing;
         }},
        {"a link that leads nowhere and one round to its folder",
         [](const TempDir& d) {
             // Two faults in one tree, and the expected text holds both: make gathers its refusals
             // and does not stop at the first. The second link leads from new/sub back up to new,
             // so a walk that followed it would never end.
             fs::create_symlink("missing.txt", d.Path("new/dangling.txt"));
             fs::create_directories(d.Path("new/sub"));
             fs::create_symlink("..", d.Path("new/sub/up"));
         },
         kMake, 1,
         [](const TempDir& d) {
             return "refused: a link that leads nowhere: dangling.txt (in " + d.Path("new") + ")\n" +
                    "refused: a link to a folder that holds it: sub\\up -> " + fs::canonical(d.Path("new")).string() +
                    " (in " + d.Path("new") + ")\n" + kNothing;
         }},
        {"names code page 932 cannot give back, every one",
         [](const TempDir& d) {
             // The yen sign comes back from code page 932 as a backslash, a separator on Windows,
             // so "¥yen.txt" would turn into a path. The wave dash comes back as the full-width
             // tilde, another character, and the emoji has no form there at all.
             PutFile(d.Path("new/¥yen.txt"), "y");
             PutFile(d.Path("new/〜wave.txt"), "w");
             PutFile(d.Path("new/\xF0\x9F\x98\x80.txt"), "e");
         },
         kMake, 1,
         [](const TempDir& d) {
             std::string in = " (in " + d.Path("new") + ")\n";
             return "refused: a name that code page 932 gives back as another (\"\\yen.txt\"): ¥yen.txt" + in +
                    "refused: a name that code page 932 gives back as another (\"～wave.txt\"): 〜wave.txt" + in +
                    "refused: name has no code page 932 form: \xF0\x9F\x98\x80.txt" + in + kNothing;
         }},
        {"control characters",
         [](const TempDir& d) {
             // The literal is split because a \x escape takes in every hex digit that follows:
             // written in one piece, the "b" would become part of the number. The next name needs
             // no split, since "[" is no hex digit.
             PutFile(d.Path("new/a\x1A" "b.txt"), "hides what follows");
             PutFile(d.Path("new/\x1B[31mred"), "steers the terminal");
         },
         kMake, 1,
         Says("refused: a name holds a control character, which ends or splits a list line: \"\\x1B[31mred\"\n"
              "refused: a name holds a control character, which ends or splits a list line: \"a\\x1Ab.txt\"\n" +
              kNothing)},
        {"names Windows makes other files of",
         [](const TempDir& d) {
             // Covers the ways a name changes its meaning on Windows: case alone, device names in
             // either case, with an extension or in a subfolder, a dot or blank at the end, and
             // forbidden characters. Notes.txt and notes.txt are two files only where the file
             // system tells case apart, so the test needs such a one.
             for (const char* name : {"Notes.txt", "notes.txt", "CON", "nul.txt", "data/Com1.log", "lpt9", "dot.",
                                      "blank ", "a<b", "what?", "q\"uote", "pi|pe", "st*r", "c:d"})
                 PutFile(d.Path(std::string("new/") + name), "x");
             fs::create_directories(d.Path("old/data"));
             // Two full-width spellings that differ in case alone, so lowering ASCII letters would
             // not find the clash. The folders are empty and are still compared.
             fs::create_directories(d.Path("new/ＦＵＬＬ"));
             fs::create_directories(d.Path("new/ｆｕｌｌ"));
         },
         kMake, 1,
         Says("refused: names that Windows takes for one file: ＦＵＬＬ, ｆｕｌｌ\n"
              "refused: a name that Windows makes another file of (a device name to Windows (\"CON\")): CON\n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): a<b\n"
              "refused: a name that Windows makes another file of (Windows drops the dot or blank at its end): blank \n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): c:d\n"
              "refused: a name that Windows makes another file of (a device name to Windows (\"Com1\")): data\\Com1.log\n"
              "refused: a name that Windows makes another file of (Windows drops the dot or blank at its end): dot.\n"
              "refused: a name that Windows makes another file of (a device name to Windows (\"lpt9\")): lpt9\n"
              "refused: names that Windows takes for one file: Notes.txt, notes.txt\n"
              "refused: a name that Windows makes another file of (a device name to Windows (\"nul\")): nul.txt\n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): pi|pe\n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): q\"uote\n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): st*r\n"
              "refused: a name that Windows makes another file of (Windows allows none of < > : \" | ? * in names): what?\n" +
              kNothing)},
        {"Roman numerals of two cases, which Windows takes for one",
         [](const TempDir& d) {
             // Ⅰ and ⅰ are a pair of cases outside the ordinary letters. Ⅱ is the counterpart: it
             // must not show up in the message, which it would if the comparison lumped different
             // numerals together.
             fs::create_directories(d.Path("old/data"));
             PutFile(d.Path("new/data/Ⅰ.txt"), "upper");
             PutFile(d.Path("new/data/ⅰ.txt"), "lower");
             PutFile(d.Path("new/data/Ⅱ.txt"), "another numeral");
         },
         kMake, 1,
         Says("refused: names that Windows takes for one file: data\\Ⅰ.txt, data\\ⅰ.txt\n" + kNothing)},
        {"a pack file name with a blank",
         [](const TempDir& d) {
             // The entry differs between the two packs, so the pack has a change that would have
             // to be named in the list, where a blank in its file name would split the field.
             PutFile(d.Path("old/my data.pak"), PackBytes(PackBuilder().Add("a", "1")));
             PutFile(d.Path("new/my data.pak"), PackBytes(PackBuilder().Add("a", "2")));
         },
         kMake, 1,
         Says("refused: a pack's file name holds a blank or a tab, which splits a list field: \"my data.pak\"\n" + kNothing)},
        {"OUT inside NEW", [](const TempDir& d) { PutFile(d.Path("new/a.txt"), "a"); },
         {"make", "old", "new", "new/out", "--exe", "Update.exe"}, 1,
         [](const TempDir& d) { return "refused: OUT lies inside OLD or NEW: " + d.Path("new/out") + "\n" + kNothing; }},
        {"OLD inside NEW", [](const TempDir& d) { PutFile(d.Path("new/old/a.txt"), "a"); },
         {"make", "new/old", "new", "out", "--exe", "Update.exe"}, 1,
         [](const TempDir& d) { return "refused: OLD lies inside NEW: " + d.Path("new/old") + "\n" + kNothing; }},
        {"--exe of 64 bits",
         [](const TempDir& d) {
             PutFile(d.Path("new/a.txt"), "a");
             // 0x8664 is the machine number of x64 in a Windows program's header. The file is thus
             // a program of the wrong kind and not just some bytes that fail to parse.
             PutFile(d.Path("x64.exe"), ProgramBytes(0x8664));
         },
         {"make", "old", "new", "out", "--exe", "x64.exe"}, 1,
         [](const TempDir& d) {
             return "refused: --exe is not a 32-bit Windows program: " + d.Path("x64.exe") + "\n" + kNothing;
         }},
        {"nothing changed", [](const TempDir& d) { PutFile(d.Path("old/a.txt"), "a"); },
         {"make", "old", "old", "out", "--exe", "Update.exe"}, 1, Says("refused: nothing changed between OLD and NEW\n" + kNothing)},
        {"an unknown option", [](const TempDir&) {}, {"make", "old", "new", "out", "--frobnicate"}, 2,
         Says(std::string("patchkit: unknown option: --frobnicate\n") + kUsage)},
    };
    RunTable(cases);
}

TEST(HostileTest, PackCommandsRefuseAndLeaveEveryFolderAsItWas) {
    // Rows capture this by copy and call it first, then add the file that stands in the way. A row
    // that needs nothing more uses it directly as its setUp.
    auto pack = [](const TempDir& d) { PutFile(d.Path("game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a"))); };
    std::vector<HostileCase> cases = {
        {"create over someone's .partial",
         [](const TempDir& d) {
             PutFile(d.Path("src/a.txt"), "a");
             PutFile(d.Path("new.pak.partial"), "someone else's");
         },
         {"pack", "create", "src", "new.pak"}, 1,
         [](const TempDir& d) {
             // The pack commands give the file's name and then its folder in brackets, where make
             // gives the full path. Here no "nothing written" line follows either, so the two
             // forms cannot share one expected text.
             return "patchkit: refused: it exists already; nothing is replaced: new.pak.partial (in " + d.path() + ")\n";
         }},
        {"compact over someone's .partial",
         [pack](const TempDir& d) {
             pack(d);
             PutFile(d.Path("small.pak.partial"), "someone else's");
         },
         {"pack", "compact", "game.pak", "small.pak"}, 1,
         [](const TempDir& d) {
             return "patchkit: refused: it exists already; nothing is replaced: small.pak.partial (in " + d.path() + ")\n";
         }},
        {"create from a tree with links out of it",
         [](const TempDir& d) {
             PutFile(d.Path("outside/secret.txt"), "secret");
             PutFile(d.Path("src/a.txt"), "a");
             fs::create_symlink("../outside/secret.txt", d.Path("src/b.txt"));
         },
         {"pack", "create", "src", "new.pak"}, 1,
         [](const TempDir& d) {
             // A refused source tree does end with "nothing written", as with make, but both lines
             // begin with "patchkit: ", which make's refusals do not.
             return "patchkit: refused: a link that leads out of the tree: b.txt -> " +
                    fs::canonical(d.Path("outside/secret.txt")).string() + " (in " + d.Path("src") +
                    ")\npatchkit: nothing written\n";
         }},
        {"create to a path that names a folder",
         [](const TempDir& d) { PutFile(d.Path("src/a.txt"), "a"); },
         {"pack", "create", "src", "packs/"}, 1,
         [](const TempDir& d) {
             // The separator at the end must survive into the message, so the expected path is
             // built from the same "packs/" that the row passes as its argument.
             return "patchkit: refused: the pack's path ends in a separator, naming no file: " + d.Path("packs/") + "\n";
         }},
        {"extract over an existing file",
         [pack](const TempDir& d) {
             pack(d);
             PutFile(d.Path("x/a.txt"), "the publisher's a");
         },
         {"pack", "extract", "game.pak", "x"}, 1,
         [](const TempDir& d) {
             return "patchkit: refused: the file exists already (--force replaces it): a.txt (in " + d.Path("x") + ")\n";
         }},
    };
    RunTable(cases);
}

// Every command that writes a new file or folder refuses one that exists, naming it.
TEST(HostileTest, EveryCommandThatWritesRefusesAnExistingOutput) {
    auto pack = [](const TempDir& d) { PutFile(d.Path("game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a"))); };
    // Makes the expected text for the pack commands from the name alone. The name is captured by
    // copy, since the function is called long after this one has returned.
    auto refused = [](const std::string& place) {
        return [place](const TempDir& d) {
            return "patchkit: refused: it exists already; nothing is replaced: " + place + " (in " + d.path() + ")\n";
        };
    };
    // The form make uses: no "patchkit: " in front, the full path, and the closing line that
    // nothing was written.
    auto makeRefused = [](const std::string& place) {
        return [place](const TempDir& d) { return "refused: it exists already; nothing is replaced: " + d.Path(place) + "\n" + kNothing; };
    };
    std::vector<HostileCase> cases = {
        {"make over OUT",
         [](const TempDir& d) {
             PutFile(d.Path("new/a.txt"), "a");
             // OUT is a plain file here. Whatever kind of thing has the name, it counts as taken,
             // so a check for an existing folder alone would not be enough.
             PutFile(d.Path("out"), "a file, not even a folder");
         },
         kMake, 1, makeRefused("out")},
        {"make --split over OUT-1",
         [](const TempDir& d) {
             // With --split the output goes to numbered folders, so "out" itself is free and only
             // "out-1" is taken. Looking at the bare OUT would let this run go on and write over a
             // finished set.
             PutFile(d.Path("new/a.txt"), "a");
             PutFile(d.Path("out-1/UpDate.lst"), "C\tkeep.txt\r\n");
         },
         {"make", "old", "new", "out", "--exe", "Update.exe", "--split"}, 1, makeRefused("out-1")},
        {"make --split over OUT-1.partial",
         [](const TempDir& d) {
             // The work folder of a numbered part is guarded as well, by its own name, though
             // neither "out" nor "out-1" exists.
             PutFile(d.Path("new/a.txt"), "a");
             PutFile(d.Path("out-1.partial/a.txt"), "someone else's");
         },
         {"make", "old", "new", "out", "--exe", "Update.exe", "--split"}, 1, makeRefused("out-1.partial")},
        {"create over a pack",
         [pack](const TempDir& d) {
             pack(d);
             PutFile(d.Path("src/b.txt"), "b");
         },
         {"pack", "create", "src", "game.pak"}, 1, refused("game.pak")},
        {"create over a folder",
         [](const TempDir& d) { PutFile(d.Path("src/b.txt"), "b"); },
         {"pack", "create", "src", "old"}, 1, refused("old")},
        {"compact over another file",
         [pack](const TempDir& d) {
             pack(d);
             PutFile(d.Path("small.pak"), "the publisher's");
         },
         {"pack", "compact", "game.pak", "small.pak"}, 1, refused("small.pak")},
        {"compact onto the pack itself", pack, {"pack", "compact", "game.pak", "game.pak"}, 1, refused("game.pak")},
        {"extract over one file of two",
         [](const TempDir& d) {
             // b.txt has a free place and a.txt has not. The snapshot would show x/b.txt if it had
             // been written, so all places must be checked before the first entry goes out.
             PutFile(d.Path("game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a").Add("b.txt", "new b")));
             PutFile(d.Path("x/a.txt"), "the publisher's a");
         },
         {"pack", "extract", "game.pak", "x"}, 1,
         [](const TempDir& d) {
             return "patchkit: refused: the file exists already (--force replaces it): a.txt (in " + d.Path("x") + ")\n";
         }},
    };
    RunTable(cases);
}

// The refusal without the option is covered in the tables above; this is the other half. Both
// contents are five bytes long, so the comparison rests on the content and not on the size.
TEST(HostileTest, ExtractReplacesOnlyWithForce) {
    TempDir dir;
    PutFile(dir.Path("game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a")));
    PutFile(dir.Path("x/a.txt"), "old a");
    ToolResult forced = RunPatchkit({"pack", "extract", dir.Path("game.pak"), dir.Path("x"), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(GetFile(dir.Path("x/a.txt")), "new a");
}

// A link whose target lies in the same tree is read as its target, a file or a folder.
TEST(HostileTest, ALinkInsideTheTreeIsReadAsItsTarget) {
    TempDir dir;
    // Four cases meet here. real.txt is in both trees and changed; alias.txt is new and a link to
    // it; data is a folder in OLD and a link to shared in NEW; shared/d.txt is new. So data\d.txt
    // compares "1" with "2", read through the link.
    PutFile(dir.Path("old/real.txt"), "v1");
    PutFile(dir.Path("new/real.txt"), "v2");
    fs::create_symlink("real.txt", dir.Path("new/alias.txt"));
    PutFile(dir.Path("old/data/d.txt"), "1");
    fs::create_directories(dir.Path("old/shared"));
    PutFile(dir.Path("new/shared/d.txt"), "2");
    fs::create_symlink("shared", dir.Path("new/data"));
    ToolResult made = RunPatchkit({"make", dir.Path("old"), dir.Path("new"), dir.Path("out")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "warning: no --exe: the update set has no Update.exe; put one beside \"UpDate.lst\" before shipping\n");
    // C stands on names that OLD lacks, R on those it has with other content. The linked names
    // have lines of their own beside their targets, with backslashes and CRLF line ends in the
    // list.
    EXPECT_EQ(GetFile(dir.Path("out/UpDate.lst")), "C\talias.txt\r\nR\tdata\\d.txt\r\nR\treal.txt\r\nC\tshared\\d.txt\r\n");
    EXPECT_EQ(GetFile(dir.Path("out/alias.txt")), "v2");
    EXPECT_EQ(GetFile(dir.Path("out/data/d.txt")), "2");
    EXPECT_FALSE(fs::exists(dir.Path("out/Update.exe")));
}

// Entry names that cannot be source names get generated ones, which must not meet a name the
// set already has: a pack's entry named "~1", a loose file named "~2".
TEST(HostileTest, GeneratedSourceNamesAreUniqueAndInstallTheirOwnContent) {
    TempDir dir;
    PutFile(dir.Path("old/a.pak"), PackBytes(PackBuilder().Add("keep", "k")));
    // "~1" is an ordinary entry name that happens to look like a generated one. It can serve as
    // its own source name and keeps it, which takes the number 1 away from the generator.
    PutFile(dir.Path("new/a.pak"), PackBytes(PackBuilder().Add("keep", "k").Add("~1", "tilde one")));
    PutFile(dir.Path("old/b.pak"), PackBytes(PackBuilder().Add("keep", "k")));
    // "x:y" and "\lead" cannot be file names in the set, so each gets a generated one. With ~1
    // taken by the entry in a.pak and ~2 by the loose file, the first free numbers are 3 and 4:
    // x:y gets ~3 and \lead gets ~4.
    PutFile(dir.Path("new/b.pak"), PackBytes(PackBuilder().Add("keep", "k").Add("x:y", "colon").Add("\\lead", "lead")));
    PutFile(dir.Path("new/~2"), "loose");
    // The same on both sides, so it gives no line in the list; the install, being a copy of OLD,
    // has it when apply runs.
    PutFile(dir.Path("old/Tovalune.exe"), "game");
    PutFile(dir.Path("new/Tovalune.exe"), "game");
    ToolResult made = RunPatchkit({"make", dir.Path("old"), dir.Path("new"), dir.Path("out")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(GetFile(dir.Path("out/UpDate.lst")),
              "C\t~2\r\nP\tpatch.pak\r\nI\ta.pak\t~1\t~1\r\nI\tb.pak\t~4\t\\lead\r\nI\tb.pak\t~3\tx:y\r\nP\r\n");
    ReadPack source = ReadPackFile(dir.Path("out/patch.pak"));
    // The pack entries alone: ~1, ~3 and ~4; the loose ~2 lies beside the pack. Two entries given
    // the same source name would not leave three.
    EXPECT_EQ(source.contents.size(), 3u);

    // A right list is not yet a right install. Applying the set to a copy of OLD and comparing
    // with the packs of NEW shows that each generated name brings the content of its own entry and
    // not of its neighbour.
    fs::copy(dir.Path("old"), dir.Path("install"), fs::copy_options::recursive);
    ToolResult applied = RunPatchkit({"apply", dir.Path("out"), dir.Path("install")});
    ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
    for (const char* pack : {"a.pak", "b.pak"}) {
        EXPECT_EQ(ReadPackFile(dir.Path(std::string("install/") + pack)).contents,
                  ReadPackFile(dir.Path(std::string("new/") + pack)).contents)
            << pack;
    }
}

TEST(HostileTest, CheckTellsOfAByte1AThatHidesTheLinesAfterIt) {
    TempDir dir;
    // Split for the same reason as in the control character names: "c" is a hex digit and would be
    // taken into the escape.
    PutFile(dir.Path("patch/UpDate.lst"), "C\ta.txt\r\nC\tb\x1A" "c.txt\r\nC\td.txt\r\n");
    PutFile(dir.Path("patch/a.txt"), "a");
    PutFile(dir.Path("patch/b"), "b");
    ToolResult checked = RunPatchkit({"check", dir.Path("patch")});
    // Searched for and not compared whole, since the rest of what check prints is not this test's
    // concern.
    EXPECT_NE(checked.out.find("line 2: warning: a byte 0x1A ends the list here for Update.exe (text mode): the lines "
                               "after it are never read\n"),
              std::string::npos)
        << checked.out;
}

// Asked for, the usage text goes to the output stream with exit code 0 and an empty error stream.
// After a mistake the same text goes to the error stream with exit code 2.
TEST(HostileTest, OutputHelpAndNamesThatWouldSteerTheTerminal) {
    ToolResult help = RunPatchkit({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");

    TempDir dir;
    // ESC ]0; up to the BEL byte is the sequence by which many terminals set their window title.
    // Printed raw, an entry's name would act on the terminal of whoever lists the pack.
    PutFile(dir.Path("game.pak"), PackBytes(PackBuilder().Add("a\x1B]0;owned\x07", "x")));
    ToolResult listed = RunPatchkit({"pack", "list", dir.Path("game.pak")});
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos);
    // The doubled backslashes stand for the visible text \x1B and \x07, four characters each. The
    // check before it shows that the raw byte is gone, this one that the name can still be read.
    EXPECT_NE(listed.out.find("#0\ta\\x1B]0;owned\\x07\t"), std::string::npos) << listed.out;

    ToolResult unknown = RunPatchkit({"pack", "list", dir.Path("game.pak"), "--jsn"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, std::string("patchkit: unknown option: --jsn\n") + kUsage);
}

// A pack of a few KiB on disk whose header claims an index of records records: the rest of the
// file is a hole, read as zeros.
void PutSparsePack(const std::string& path, uint32_t records) {
    // The header: "QVR001", 10 bytes of the game's, the index's offset (right after the header)
    // and its size, 20 bytes a record.
    Bytes head = ToBytes("QVR001");
    // 24 bytes is 6 for the mark, 10 for the game's and 4 each for offset and size. The resize
    // fills the new bytes with zeros, so the ten in the middle need no writing.
    head.resize(24);
    PutLE32(head, 16, 24);
    // The size field is 32 bits wide and the product is taken in 32 bits too, so records must stay
    // at or below 214,748,364. For 2,000,000 records it is 40,000,000.
    PutLE32(head, 20, records * 20);
    WriteFileBytes(path, head);
    // Comes after the write, since only an existing file can be made longer. The length matches
    // the claim, 40,000,024 bytes for 2,000,000 records, so the index lies wholly within the file
    // and its size alone gives no reason to refuse it.
    fs::resize_file(path, 24 + uint64_t{records} * 20);
}

// A FIFO without a writer blocks a plain open for reading, so a tool that opened whatever it found
// would hang here and not fail. ASSERT in a helper returns from the helper alone: the test is
// marked failed but goes on.
void PutFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

void PutSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so this guards the copy below it. The length must be
    // strictly smaller, which leaves a zero from the cleared struct to end the path; the temporary
    // folder's own path has to be short enough for that.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    // Binding is what makes the socket's name in the file system. The name stays after the
    // descriptor is closed, so the tool finds a socket that nobody listens on.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// What a zero-filled index gives: each record's name of 0 bytes lies "outside"; the first
// thousand are told, the others counted.
std::string ZeroIndexProblems(uint32_t records, const std::string& before, const std::string& after) {
    // Needs more than 1000 records, since the remainder is unsigned. For 2,000,000 it gives the
    // lines #0 to #999 and then "1999000 more problems like these"; before and after wrap each
    // line, the last one included.
    std::string text;
    for (uint32_t i = 0; i < 1000; ++i)
        text += before + "name outside the file or without its zero byte (#" + std::to_string(i) + ")" + after + "\n";
    return text + before + std::to_string(records - 1000) + " more problems like these" + after + "\n";
}

// Large enough that the cost of a record shows: the index alone is 40,000,000 bytes, and the bound
// allows 64,000,000 for it beyond the fixed part.
constexpr uint32_t kClaimed = 2000000;
// check loads a destination pack as the update run does: enough records that the 64 MiB above
// the baseline cannot hide what each record costs.
constexpr uint32_t kCheckClaimed = 8000000;

// Every command that reads what an attacker can hand a publisher: a pack whose index claims
// millions of records, a FIFO, socket or link where a file or folder should be. Each is told
// by name, in one run with the rest, within the memory bound, and every folder stays as it was.
TEST(HostileTest, EveryCommandUnderAttackRefusesWithinItsMemory) {
    auto sparse = [](const TempDir& d) { PutSparsePack(d.Path("game.pak"), kClaimed); };
    // The same unsound pack on both sides, and a new loose file so that the trees differ in any
    // case.
    auto sparseTrees = [](const TempDir& d) {
        PutSparsePack(d.Path("old/game.pak"), kClaimed);
        PutSparsePack(d.Path("new/game.pak"), kClaimed);
        PutFile(d.Path("new/a.txt"), "a");
    };
    // The link lies in OUT, and "../elsewhere" seen from x/ is a folder of the run. An extract
    // that followed it would put a.txt there, where the snapshot would show it. b.txt has a free
    // place but must not be written either, as the whole extract is refused.
    auto entryInSub = [](const TempDir& d) {
        PutFile(d.Path("sub.pak"), PackBytes(PackBuilder().Add("sub\\a.txt", "new a").Add("b.txt", "new b")));
        fs::create_directories(d.Path("elsewhere"));
        fs::create_directories(d.Path("x"));
        fs::create_directory_symlink("../elsewhere", d.Path("x/sub"));
    };
    // In the rows for a sparse pack, list and extract end with 0 and verify with 1, yet the error
    // stream is empty in all of them. Their output runs to millions of lines and is not kept, or
    // the test process itself would hold it.
    std::vector<HostileCase> cases = {
        {"pack list, a sparse pack", sparse, {"pack", "list", "game.pak"}, 0, Says(""), kClaimed, false},
        {"pack list --json, a sparse pack", sparse, {"pack", "list", "game.pak", "--json"}, 0, Says(""), kClaimed, false},
        {"pack verify, a sparse pack", sparse, {"pack", "verify", "game.pak"}, 1, Says(""), kClaimed, false},
        {"pack extract, a sparse pack", sparse, {"pack", "extract", "game.pak", "x"}, 0, Says(""), kClaimed, false},
        {"pack compact, a sparse pack", sparse, {"pack", "compact", "game.pak", "small.pak"}, 1,
         [](const TempDir& d) {
             // Compact tells its problems on the error stream, one line each, and then its
             // verdict. It refuses the whole pack and does not carry over what could be read.
             return ZeroIndexProblems(kClaimed, "problem: ", "") +
                    "patchkit: the pack is not sound; nothing written: " + d.Path("game.pak") + "\n";
         },
         kClaimed},
        {"check, a sparse destination pack",
         [](const TempDir& d) {
             PutFile(d.Path("patch/UpDate.lst"), "I\tgame.pak\tsrc.bin\tentry.bin\r\n");
             PutFile(d.Path("patch/src.bin"), "new");
             PutFile(d.Path("install/Tovalune.exe"), "game");
             PutSparsePack(d.Path("install/game.pak"), kCheckClaimed);
         },
         {"check", "patch", "install"}, 0, Says(""), kCheckClaimed},
        {"make, sparse packs on both sides", sparseTrees, kMake, 1,
         [](const TempDir& d) {
             // Both packs are unsound, but the expected text names the one in OLD alone. The bound
             // still counts the records of both sides, 4,000,000 in all, which allows 128,000,000
             // bytes.
             return ZeroIndexProblems(kClaimed, "refused: the pack is not sound (", "): game.pak (in " + d.Path("old") + ")") +
                    kNothing;
         },
         2 * uint64_t{kClaimed}},
        {"make, a FIFO and a socket in NEW, a FIFO in OLD, with names refused before and while comparing",
         [](const TempDir& d) {
             // Six names over two trees, to fix the order of the text: what is neither file nor
             // folder comes first, OLD before NEW, then the refused names. One kind of refusal
             // must not hide the other, so a publisher sees them all in one run.
             PutFifo(d.Path("new/pipe"));
             fs::create_directories(d.Path("new/data"));
             PutSocket(d.Path("new/data/sock"));
             PutFifo(d.Path("old/old-pipe"));
             PutFile(d.Path("new/CON"), "x");
             PutFile(d.Path("new/Read Me.txt"), "x");
         },
         kMake, 1,
         [](const TempDir& d) {
             return "refused: neither a file nor a folder (a FIFO): old-pipe (in " + d.Path("old") + ")\n" +
                    "refused: neither a file nor a folder (a socket): data\\sock (in " + d.Path("new") + ")\n" +
                    "refused: neither a file nor a folder (a FIFO): pipe (in " + d.Path("new") + ")\n" +
                    "refused: a name that Windows makes another file of (a device name to Windows (\"CON\")): CON\n" +
                    "refused: a file name holds a blank or a tab, which splits a list field: \"Read Me.txt\"\n" + kNothing;
         }},
        {"pack create, a FIFO in the folder",
         [](const TempDir& d) {
             // The folder also holds a good file, which must not be packed alone: a pack without
             // the pipe would look complete.
             PutFile(d.Path("src/a.txt"), "a");
             PutFifo(d.Path("src/pipe"));
         },
         {"pack", "create", "src", "new.pak"}, 1,
         [](const TempDir& d) {
             return "patchkit: refused: neither a file nor a folder (a FIFO): pipe (in " + d.Path("src") +
                    ")\npatchkit: nothing written\n";
         }},
        {"pack extract, a subfolder of OUT that is a link", entryInSub, {"pack", "extract", "sub.pak", "x"}, 1,
         [](const TempDir& d) {
             // The message names the folder that is a link, "sub", and not the entry that would
             // have gone through it.
             return "patchkit: refused: a link inside the output folder, which is never followed: sub (in " + d.Path("x") +
                    ")\n";
         }},
        {"pack extract --force, a subfolder of OUT that is a link", entryInSub,
         {"pack", "extract", "sub.pak", "x", "--force"}, 1,
         [](const TempDir& d) {
             // The same text as without --force: the option lets a file be replaced, but does not
             // let a link be followed.
             return "patchkit: refused: a link inside the output folder, which is never followed: sub (in " + d.Path("x") +
                    ")\n";
         }},
        {"pack extract --force, a FIFO and a link to a file where the entries go",
         [](const TempDir& d) {
             // Both entries have something in their way that --force does not cover, and both are
             // told in one run. secret.txt is in the snapshot, so writing through b.txt would show
             // as a changed file.
             PutFile(d.Path("two.pak"), PackBytes(PackBuilder().Add("a.txt", "new a").Add("b.txt", "new b")));
             fs::create_directories(d.Path("x"));
             PutFifo(d.Path("x/a.txt"));
             PutFile(d.Path("secret.txt"), "the publisher's");
             fs::create_symlink("../secret.txt", d.Path("x/b.txt"));
         },
         {"pack", "extract", "two.pak", "x", "--force"}, 1,
         [](const TempDir& d) {
             return "patchkit: refused: neither a file nor a folder (a FIFO): a.txt (in " + d.Path("x") + ")\n" +
                    "patchkit: refused: a link inside the output folder, which is never followed: b.txt (in " + d.Path("x") +
                    ")\n";
         }},
    };
    RunTable(cases);
}

// A set made and a key to sign it with, for sign's cases.
void PutSetAndKey(const TempDir& d) {
    PutFile(d.Path("new/a.txt"), "a");
    // Runs the tool during setUp, so the set and the key are in the snapshot as inputs. It relies
    // on the old/ and new/ that RunTable has made, and goes without --exe, which make only warns
    // about.
    ASSERT_EQ(RunPatchkit({"make", d.Path("old"), d.Path("new"), d.Path("set")}).exitCode, 0);
    // Needs the openssl command on the machine that runs the tests. The key is an elliptic curve
    // key on P-256, made anew for each row.
    ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out '" + d.Path("key.pem") + "'").c_str()), 0);
}

// pack create, pack compact and sign write only where nothing leads elsewhere: a link in the
// place of their file or of its work file, there from the start or put there after their
// checks, is refused by name and left as it is, and what it leads to stays untouched.
// A source that is there but cannot be read (a FIFO): check foresees the prompt that apply
// shows, naming the source as the set spells it, for a loose file and for a pack entry.
TEST(HostileTest, ASourceThatDoesNotOpenIsNamedAsTheRunNamesIt) {
    // The same source name reached in two ways, as a loose file and as the content of a pack
    // entry. Both must end in the same prompt, whose name is the source and not the entry it was
    // meant for.
    for (const char* list : {"C\ta.txt\r\n", "I\tgame.pak\ta.txt\tentry\r\n"}) {
        TempDir d;
        PutFile(d.Path("patch/UpDate.lst"), list);
        PutFifo(d.Path("patch/a.txt"));
        PutFile(d.Path("install/Tovalune.exe"), "game");
        // Used by the second list only; with the first one it just stands in the install.
        PutFile(d.Path("install/game.pak"), PackBytes(PackBuilder().Add("entry", "old")));
        // One string for both commands, so the forecast of check and the prompt of apply cannot
        // drift apart unnoticed.
        const std::string prompt = "\n\nfilename:a.txt\nerrorcode:5\n";
        // check goes first, on the install as it was laid out, so that nothing apply does can
        // colour the forecast.
        ToolResult checked = RunPatchkit({"check", d.Path("patch"), d.Path("install")});
        EXPECT_EQ(checked.exitCode, 1) << list;
        EXPECT_NE(checked.out.find(prompt), std::string::npos) << list << checked.out;
        ToolResult applied = RunPatchkit({"apply", d.Path("patch"), d.Path("install")});
        EXPECT_EQ(applied.exitCode, 1) << list;
        EXPECT_NE(applied.out.find(prompt), std::string::npos) << list << applied.out;
    }
}

TEST(HostileTest, EveryCommandThatWritesFollowsNoLinkInItsOutput) {
    // The file that the links lead to. It is in the snapshot, so a command that wrote through a
    // link would be caught by its changed content.
    auto secret = [](const TempDir& d) { PutFile(d.Path("secret.txt"), "the publisher's"); };
    auto create = [secret](const TempDir& d) {
        secret(d);
        PutFile(d.Path("src/a.txt"), "a");
    };
    auto compact = [secret](const TempDir& d) {
        secret(d);
        PutFile(d.Path("game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a")));
    };
    // The parameters are taken and captured by copy, because the result outlives the call. setUp
    // runs before the link is made, so the folder that is to hold it, such as set/, exists by
    // then. The target is not checked and counts from the link's folder, which allows one that
    // leads nowhere.
    auto withLink = [](std::function<void(const TempDir&)> setUp, std::string link, std::string target) {
        return [=](const TempDir& d) {
            setUp(d);
            fs::create_symlink(target, d.Path(link));
        };
    };
    auto sign = [secret](const TempDir& d) {
        secret(d);
        PutSetAndKey(d);
    };
    // Expected where the link is there from the start and the checks can see what it is. A link
    // that turns up later gets the text of taken below, except in sign's row.
    auto linkRefused = [](const std::string& place) {
        return [place](const TempDir& d) {
            return "patchkit: refused: a link inside the output folder, which is never followed: " + place + " (in " + d.path() + ")\n";
        };
    };
    auto taken = [](const std::string& place) {
        return [place](const TempDir& d) {
            return "patchkit: refused: it exists already; nothing is replaced: " + place + " (in " + d.path() + ")\n";
        };
    };
    // RunTable completes the names, so the races can use the same relative names in their shell
    // commands. key.pem is read by sign and written by keygen, hence the rows for keygen do not
    // use PutSetAndKey.
    const std::vector<std::string> kCreate = {"pack", "create", "src", "new.pak"};
    const std::vector<std::string> kCompact = {"pack", "compact", "game.pak", "small.pak"};
    const std::vector<std::string> kSign = {"sign", "set", "--key", "key.pem"};
    const std::vector<std::string> kKeygen = {"keygen", "key.pem", "pub.pem"};
    // Rows with a race fill the later fields by position: 0 claimed records and true for keepOut
    // come before the shell command and what it leaves. In what it leaves, "link:" is followed by
    // the target as written and "file:" by the content.
    std::vector<HostileCase> cases = {
        {"pack create, PACK a link", withLink(create, "new.pak", "secret.txt"), kCreate, 1, linkRefused("new.pak")},
        {"pack create, PACK.partial a link", withLink(create, "new.pak.partial", "secret.txt"), kCreate, 1,
         linkRefused("new.pak.partial")},
        {"pack create, PACK.partial a link made after the checks", create, kCreate, 1, taken("new.pak.partial"), 0, true,
         "ln -s secret.txt new.pak.partial", {{"new.pak.partial", "link:secret.txt"}}},
        {"pack create, PACK a link made after the checks", create, kCreate, 1, taken("new.pak"), 0, true,
         "ln -s secret.txt new.pak", {{"new.pak", "link:secret.txt"}}},
        {"pack compact, OUT a link", withLink(compact, "small.pak", "secret.txt"), kCompact, 1, linkRefused("small.pak")},
        {"pack compact, OUT.partial a link made after the checks", compact, kCompact, 1, taken("small.pak.partial"), 0,
         true, "ln -s secret.txt small.pak.partial", {{"small.pak.partial", "link:secret.txt"}}},
        {"sign, UpDate.sig a link", withLink(sign, "set/UpDate.sig", "../secret.txt"), kSign, 1,
         [](const TempDir& d) {
             return "patchkit: refused: a link inside the output folder, which is never followed: UpDate.sig (in " + d.Path("set") +
                    ")\n";
         }},
        {"sign, UpDate.sig.partial a link made after the checks", sign, kSign, 1,
         [](const TempDir& d) {
             // Unlike the row before it, this text has no "refused: " after "patchkit: ", and it
             // names the work file and not UpDate.sig.
             return "patchkit: a link inside the output folder, which is never followed: UpDate.sig.partial (in " + d.Path("set") +
                    ")\n";
         },
         0, true, "ln -s ../secret.txt set/UpDate.sig.partial", {{"set/UpDate.sig.partial", "link:../secret.txt"}}},
        // keygen writes both files or neither: a public key file that appears after the private
        // key went into place takes the private key away again.
        {"keygen, KEY.pem a link", withLink(secret, "key.pem", "secret.txt"), kKeygen, 1, linkRefused("key.pem")},
        {"keygen, KEY.pem a link that leads nowhere", withLink(secret, "key.pem", "nowhere"), kKeygen, 1,
         linkRefused("key.pem")},
        {"keygen, KEY.pem a file", [](const TempDir& d) { PutFile(d.Path("key.pem"), "kept"); }, kKeygen, 1,
         taken("key.pem")},
        {"keygen, PUB.pem a file", [](const TempDir& d) { PutFile(d.Path("pub.pem"), "kept"); }, kKeygen, 1,
         taken("pub.pem")},
        {"keygen, PUB.pem.partial a link", withLink(secret, "pub.pem.partial", "secret.txt"), kKeygen, 1,
         linkRefused("pub.pem.partial")},
        {"keygen, KEY.pem a link made after the checks", secret, kKeygen, 1, taken("key.pem"), 0, true,
         "ln -s secret.txt key.pem", {{"key.pem", "link:secret.txt"}}},
        {"keygen, PUB.pem a file made after the checks", secret, kKeygen, 1, taken("pub.pem"), 0, true,
         "printf kept >pub.pem", {{"pub.pem", "file:kept"}}},
        {"keygen, both keys one file", secret, {"keygen", "key.pem", "key.pem"}, 1,
         [](const TempDir& d) {
             // key.pem does not exist in this row, so it is the equal names that are refused and
             // not a place already taken.
             return "patchkit: refused: the private and the public key need a file each: " + d.Path("key.pem") + "\n";
         }},
    };
    RunTable(cases);
}

// A tree changed between make's listing and its reading: a link the listing followed is read
// as it was resolved then; a file or folder put in the place of a listed one is never read,
// and nothing is written.
TEST(HostileTest, MakeReadsWhatItListedOrNothing) {
    // A table of its own, since RunTable demands that the inputs are the same afterwards, and here
    // the change to them is the point. The change runs at another hook as well, after the listing
    // and not before the writing.
    struct ChangeCase {
        const char* what;
        std::function<void(const TempDir&)> setUp;
        std::string change;  // a shell command run in the folder between listing and reading
        // 0 stands for a set that must be made from what was listed, 1 for a run that must leave
        // neither OUT nor its work folder.
        int exitCode;
        std::function<std::string(const TempDir&)> err;
    };
    // The rows run make without --exe, so this warning opens the error stream in each of them,
    // also where the run is refused later.
    const std::string kNoExe = "warning: no --exe: the update set has no Update.exe; put one beside \"UpDate.lst\" before shipping\n";
    std::vector<ChangeCase> cases = {
        {"a link retargeted out of the tree",
         [](const TempDir& d) {
             // The target is inside the tree while make lists it, so the link is accepted; only
             // then is it pointed at the secret. The run must succeed with "inside", the content
             // the listing resolved, and not open the link a second time.
             PutFile(d.Path("new/inside.txt"), "inside");
             fs::create_symlink("inside.txt", d.Path("new/notes.txt"));
             PutFile(d.Path("outside/secret.txt"), "secret");
         },
         "ln -sfn ../outside/secret.txt new/notes.txt", 0, Says(kNoExe)},
        {"a file replaced by another",
         [](const TempDir& d) {
             // The change copies to a second name and then moves it over the first, so a.txt
             // becomes another file under the same name. Writing into the old file would leave its
             // identity as it was and test something else.
             PutFile(d.Path("old/a.txt"), "old a");
             PutFile(d.Path("new/a.txt"), "new a");
             PutFile(d.Path("outside/secret.txt"), "secret");
         },
         "cp outside/secret.txt new/a.tmp && mv new/a.tmp new/a.txt", 1,
         [kNoExe](const TempDir& d) {
             return kNoExe + "refused: the file changed after the tree was listed; nothing is read from it: a.txt (in " + d.Path("new") +
                    ")\n" + kNothing;
         }},
        {"a folder swapped for a link out of the tree",
         [](const TempDir& d) {
             // The path data/b.txt still leads to a readable file after the swap, but through a
             // link and out of the tree. Finding a file under the listed name is therefore not
             // enough.
             fs::create_directories(d.Path("old/data"));
             PutFile(d.Path("new/data/b.txt"), "new b");
             PutFile(d.Path("outside/b.txt"), "secret");
         },
         "mv new/data new/data.moved && ln -s ../outside new/data", 1,
         [kNoExe](const TempDir& d) {
             return kNoExe + "refused: the file changed after the tree was listed; nothing is read from it: data\\b.txt (in " + d.Path("new") +
                    ")\n" + kNothing;
         }},
        {"a file swapped for a FIFO",
         [](const TempDir& d) { PutFile(d.Path("new/c.txt"), "new c"); },
         "rm new/c.txt && mkfifo new/c.txt", 1,
         [kNoExe](const TempDir& d) {
             // The FIFO must be told as a changed file. A plain open for reading would wait for a
             // writer and the run would never end.
             return kNoExe + "refused: the file changed after the tree was listed; nothing is read from it: c.txt (in " + d.Path("new") +
                    ")\n" + kNothing;
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.Path("old"));
        fs::create_directories(dir.Path("new"));
        c.setUp(dir);
        ToolOptions options;
        options.environment["PATCHKIT_TEST_HOOK_AFTER_LISTING"] = "cd '" + dir.path() + "' && " + c.change;
        ToolResult result = RunPatchkit({"make", dir.Path("old"), dir.Path("new"), dir.Path("out")}, options);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err(dir));
        // Holds for refused and finished runs alike: the work folder is either never made, put in
        // place as OUT or removed.
        EXPECT_FALSE(fs::exists(dir.Path("out.partial")));
        // The checks after this block spell out the set of the one row that succeeds. Another row
        // with exit code 0 would need its own expected list there.
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(dir.Path("out")));
            continue;
        }
        // The link's content as the listing resolved it: the secret is nowhere in the set.
        EXPECT_EQ(GetFile(dir.Path("out/UpDate.lst")), "C\tinside.txt\r\nC\tnotes.txt\r\n");
        EXPECT_EQ(GetFile(dir.Path("out/notes.txt")), "inside");
        // Looks through each file of the set and not just notes.txt, so the content cannot have
        // got in under another name.
        for (const auto& [name, content] : FilesBelow(dir.Path("out"))) EXPECT_EQ(content.find("secret"), std::string::npos) << name;
    }
}

}  // namespace

#include "tools/patchkit/tool_fs.h"

namespace {

// A folder whose name ends in a double-byte character with the second byte 0x5C ("表" is
// 95 5C) still gets its separator: the file goes into it, not beside it under a longer name.
TEST(ToolPathTest, AFolderEndingInATrailByte5CGetsItsSeparator) {
    // The last byte alone does not decide: 0x5C after 0x95 is half of a character, while 0x5C
    // after a complete character is a separator. The fourth row has both, and must get no second
    // separator; an empty folder gives the bare name, not one that starts at the root.
    const struct {
        std::string folder, name, joined;
    } cases[] = {
        {"out\\\x95\x5C", "a.txt", "out\\\x95\x5C\\a.txt"},
        {"out\\", "a.txt", "out\\a.txt"},
        {"out/", "a.txt", "out/a.txt"},
        {"out\\\x95\x5C\\", "a.txt", "out\\\x95\x5C\\a.txt"},
        {"", "a.txt", "a.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder;
}

}  // namespace
