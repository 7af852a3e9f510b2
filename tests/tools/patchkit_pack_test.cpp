// patchkit pack: create, list, verify, extract and compact, against packs laid out by the
// tests' own builder.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/pack_entry_update.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// The second byte, 5C, is also the ASCII backslash that separates folders in pack names. Code that
// looks for separators byte by byte would cut this character in half, so the tests below use it to
// show that names are read as code page 932.
const std::string kSo932 = "\x83\x5C";

// Turns the builder's bytes into a string, so that a whole pack can be compared with what GetFile
// returns.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PackToolTest, CreateLaysOutNamesAndContentsInNameOrderThenTheIndex) {
    TempDir dir;
    PutFile(dir.Path("src/b.txt"), "bb");
    PutFile(dir.Path("src/a/ソ.txt"), "so");
    PutFile(dir.Path("src/a/empty"), "");
    ToolResult created = RunPatchkit({"pack", "create", dir.Path("src"), dir.Path("out.pak")});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "3 entries written to " + dir.Path("out.pak") + "\n");

    PackBuilder expected;
    // The created pack is expected to carry ten zero bytes as its unnamed part. The comparison
    // below covers the whole file, so a different length or value there fails the test.
    expected.unnamed = Bytes(10, 0);
    expected.Add("a\\" + kSo932 + ".txt", "so").Add("a\\empty", "").Add("b.txt", "bb");
    // Name order is byte order of code page 932: "a\empty" (61 5C 65) before "a\ソ" (61 5C 83).
    expected.entries = {expected.entries[1], expected.entries[0], expected.entries[2]};
    // Comparing inside EXPECT_TRUE keeps the binary contents of both packs out of the failure
    // message.
    EXPECT_TRUE(GetFile(dir.Path("out.pak")) == Text(expected.Build()));
}

TEST(PackToolTest, CreateRefusesNamesThatOnlyTheFirstOfWouldBeFound) {
    TempDir dir;
    // The clash needs a file system that tells case apart. Elsewhere the second PutFile would
    // write over the first file, and only one name would be left.
    PutFile(dir.Path("src/Data.txt"), "1");
    PutFile(dir.Path("src/data.txt"), "2");
    ToolResult created = RunPatchkit({"pack", "create", dir.Path("src"), dir.Path("out.pak")});
    EXPECT_EQ(created.exitCode, 1);
    EXPECT_EQ(created.err, "patchkit: names differ only in case, only the first would be found: Data.txt, data.txt\n");
    EXPECT_FALSE(fs::exists(dir.Path("out.pak")));
    // A refusal has to clear away the work folder beside the output as well as the output itself.
    EXPECT_FALSE(fs::exists(dir.Path("out.pak.partial")));
}

// A pack with every kind of damage list marks, and bytes no record references.
struct DamagedPack {
    // Kept beside the bytes so that a test can read from it where each content was placed.
    PackBuilder builder;
    Bytes bytes;
    DamagedPack() {
        // ONE folds to the same name as one, so record 1 is intact but shadowed by record 0. The
        // damage to records 2 and 3 is patched in after the build.
        builder.Add("one", "1111", 5).Add("ONE", "22").Add("two", "333").Add("three", "4444444");
        bytes = builder.Build();
        // An index record takes 20 bytes, with the name's offset at byte 0 and the content's
        // offset at byte 8. Record 3's content offset is therefore at index + 68. The extra bytes
        // go on at the very end, so these positions stay valid.
        size_t index = builder.indexOffset;
        PutLE32(bytes, index + 2 * 20, 0x00FFFFFF);      // two: name outside the file
        PutLE32(bytes, index + 3 * 20 + 8, 0x7FFFFFF0);  // three: content outside
        bytes.insert(bytes.end(), 10, 0xAB);             // and ten bytes of nothing
    }
};

TEST(PackToolTest, ListMarksDamageAndShadowedNamesAndCountsDeadBytes) {
    TempDir dir;
    DamagedPack damaged;
    WriteFileBytes(dir.Path("d.pak"), damaged.bytes);
    const auto& p = damaged.builder.placed;
    // Dead: the ten bytes, two's name (4 bytes) and three's content (7 bytes).
    ToolResult listed = RunPatchkit({"pack", "list", dir.Path("d.pak")});
    // Listing a damaged pack still succeeds. The damage appears only as marks and problem lines,
    // while verify below turns the same damage into exit code 1.
    EXPECT_EQ(listed.exitCode, 0);
    // A name that can't be read is shown as "?", and a bad content offset is printed as stored:
    // 0x7FFFFFF0 is 2147483632. The reserved value 5 of the first record adds nothing to the 21
    // dead bytes.
    EXPECT_EQ(listed.out,
              "#0\tone\toffset=" + std::to_string(p[0].dataOffset) + "\tsize=4\treserved=5\n"
              "#1\tONE\toffset=" + std::to_string(p[1].dataOffset) + "\tsize=2\treserved=0\t[same name as #0: never found]\n"
              "#2\t?\toffset=" + std::to_string(p[2].dataOffset) + "\tsize=3\treserved=0\t[name outside the file]\n"
              "#3\tthree\toffset=2147483632\tsize=7\treserved=0\t[content outside the file]\n"
              "problem: name outside the file or without its zero byte (#2)\n"
              "problem: content outside the file (#3)\n"
              "4 records, 21 dead bytes\n");

    ToolResult json = RunPatchkit({"pack", "list", dir.Path("d.pak"), "--json"});
    EXPECT_NE(json.out.find("{\"position\":1,\"name\":\"ONE\",\"offset\":" + std::to_string(p[1].dataOffset) +
                            ",\"size\":2,\"reserved\":0,\"name_inside\":true,\"content_inside\":true,\"same_name_as\":0}"),
              std::string::npos)
        << json.out;
    // The comma after 21 is part of the search, so a longer number such as 210 would not match.
    EXPECT_NE(json.out.find("\"count\":4,\"dead_bytes\":21,"), std::string::npos) << json.out;

    ToolResult verified = RunPatchkit({"pack", "verify", dir.Path("d.pak")});
    EXPECT_EQ(verified.exitCode, 1);
    // The shadowed name is only a warning here, unlike the two records that point outside the
    // file.
    EXPECT_EQ(verified.out,
              "warning: name folds to an earlier record's: only the first is found (#1): ONE\n"
              "problem: name outside the file or without its zero byte (#2)\n"
              "problem: content outside the file (#3)\n"
              "not sound: " + dir.Path("d.pak") + "\n");

    WriteFileBytes(dir.Path("s.pak"), PackBuilder().Add("a", "b").Build());
    ToolResult sound = RunPatchkit({"pack", "verify", dir.Path("s.pak")});
    EXPECT_EQ(sound.exitCode, 0);
    EXPECT_EQ(sound.out, "sound: " + dir.Path("s.pak") + "\n");
    // Six bytes on their own must be turned down with exit code 1.
    WriteFileBytes(dir.Path("short.pak"), ToBytes("QVR001"));
    EXPECT_EQ(RunPatchkit({"pack", "verify", dir.Path("short.pak")}).exitCode, 1);
}

TEST(PackToolTest, ExtractRefusesEveryNameThatWouldLeaveTheFolderBeforeWriting) {
    TempDir dir;
    // The first name is harmless on purpose: if names were checked one at a time while writing,
    // ok.txt would already be on disk when the next one is refused. The fifth name goes down one
    // folder and up two, so it ends one level above the output folder.
    WriteFileBytes(dir.Path("evil.pak"), PackBuilder()
                                             .Add("ok.txt", "fine")
                                             .Add("..\\up.txt", "x")
                                             .Add("C:\\drive.txt", "x")
                                             .Add("\\root.txt", "x")
                                             .Add("a\\..\\..\\b.txt", "x")
                                             .Add("/slash.txt", "x")
                                             .Build());
    ToolResult extracted = RunPatchkit({"pack", "extract", dir.Path("evil.pak"), dir.Path("out")});
    EXPECT_EQ(extracted.exitCode, 1);
    // Each bad name needs its own line in the error output, so the check can't stop at the first
    // one.
    for (const char* name : {"..\\up.txt", "C:\\drive.txt", "\\root.txt", "a\\..\\..\\b.txt", "/slash.txt"}) {
        EXPECT_NE(extracted.err.find("refused: the name would leave the output folder: " + std::string(name) + "\n"),
                  std::string::npos)
            << name;
    }
    EXPECT_FALSE(fs::exists(dir.Path("out")));
    EXPECT_FALSE(fs::exists(dir.Path("up.txt")));
}

TEST(PackToolTest, ExtractWritesEntriesAsFilesWithFolders) {
    TempDir dir;
    WriteFileBytes(dir.Path("g.pak"),
                   PackBuilder().Add("dir\\" + kSo932 + ".txt", "so").Add("top.txt", "top").Add("TOP.txt", "shadowed").Build());
    ToolResult all = RunPatchkit({"pack", "extract", dir.Path("g.pak"), dir.Path("all")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // Only the first of the two names that differ in case is written, with its own content. The 5C
    // inside ソ doesn't start another folder.
    EXPECT_EQ(FilesBelow(dir.Path("all")), (std::map<std::string, std::string>{{"dir/ソ.txt", "so"}, {"top.txt", "top"}}));

    // The requested name is matched without regard to case, but the file gets the spelling stored
    // in the record.
    ToolResult one = RunPatchkit({"pack", "extract", dir.Path("g.pak"), dir.Path("one"), "TOP.TXT"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(FilesBelow(dir.Path("one")), (std::map<std::string, std::string>{{"top.txt", "top"}}));
    EXPECT_EQ(RunPatchkit({"pack", "extract", dir.Path("g.pak"), dir.Path("none"), "missing"}).exitCode, 1);
}

TEST(PackToolTest, CompactKeepsEveryRecordAndDropsTheDeadBytes) {
    TempDir dir;
    PackBuilder original;
    // The three reserved values differ, so a value lost or moved to another record by the updates
    // or by compacting would show.
    original.Add("keep", "kept", 11).Add("change", "v0", 12).Add("grow", "g", 13);
    WriteFileBytes(dir.Path("g.pak"), original.Build());
    // Many updates leave old contents and old indexes behind.
    for (int round = 1; round <= 8; ++round) {
        // Both source files are rewritten in each round. After round 8 "change" holds "v8" and
        // "grow" holds 800 bytes, while each "added" name is new and adds a record, which makes 11
        // records in the end.
        PutFile(dir.Path("v"), "v" + std::to_string(round));
        PutFile(dir.Path("g"), std::string(size_t(round * 100), 'g'));
        ASSERT_TRUE(UpdatePackEntry(dir.Path("g.pak").c_str(), dir.Path("v").c_str(), "change"));
        ASSERT_TRUE(UpdatePackEntry(dir.Path("g.pak").c_str(), dir.Path("g").c_str(), "grow"));
        ASSERT_TRUE(UpdatePackEntry(dir.Path("g.pak").c_str(), dir.Path("v").c_str(), ("added" + std::to_string(round)).c_str()));
    }
    // Taken now because the tool reports this size; compacting writes to a second file and g.pak
    // remains for the comparison further down.
    uint64_t before = fs::file_size(dir.Path("g.pak"));
    ToolResult compacted = RunPatchkit({"pack", "compact", dir.Path("g.pak"), dir.Path("c.pak")});
    ASSERT_EQ(compacted.exitCode, 0) << compacted.err;

    // The same records in the same order: the builder's layout of them is the expected file.
    PackBuilder expected;
    expected.Add("keep", "kept", 11).Add("change", "v8", 12).Add("grow", std::string(800, 'g'), 13);
    for (int round = 1; round <= 8; ++round) expected.Add("added" + std::to_string(round), "v" + std::to_string(round));
    Bytes expectedBytes = expected.Build();
    EXPECT_TRUE(GetFile(dir.Path("c.pak")) == Text(expectedBytes));
    EXPECT_EQ(compacted.out, "before: " + std::to_string(before) + " bytes\nafter: " +
                                 std::to_string(expectedBytes.size()) + " bytes\n");
    // Makes sure that the updates really left something to drop; otherwise a plain copy could
    // pass.
    EXPECT_LT(expectedBytes.size(), before);
    // A second check that doesn't rest on the builder: both packs are read back and compared with
    // each other field by field.
    ReadPack was = ReadPackFile(dir.Path("g.pak")), now = ReadPackFile(dir.Path("c.pak"));
    EXPECT_EQ(now.contents, was.contents);
    EXPECT_EQ(now.names, was.names);
    EXPECT_EQ(now.reserved, was.reserved);
    EXPECT_EQ(now.unnamed, was.unnamed);

    // Compacting refuses a pack whose records point outside the file, and leaves no output.
    DamagedPack damaged;
    WriteFileBytes(dir.Path("d.pak"), damaged.bytes);
    EXPECT_EQ(RunPatchkit({"pack", "compact", dir.Path("d.pak"), dir.Path("dc.pak")}).exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.Path("dc.pak")));
}

// A failure of the pack's writing names the pack where the tool writes it, inside its own work
// folder beside OUT, and leaves neither behind: a content that would carry the pack to 2 GiB
// (a sparse file, refused before a byte of it is read).
TEST(PackToolTest, CreateNamesAPackPast2GiBInItsWorkFolder) {
    TempDir dir;
    PutFile(dir.Path("src/big.bin"), "");
    // The file must exist before it can be resized, hence the empty PutFile. The shift is done in
    // 64 bits because 1 << 31 doesn't fit a 32-bit int; the result, 2147483648 bytes, reaches the
    // limit before any name or index is added.
    fs::resize_file(dir.Path("src/big.bin"), uint64_t{1} << 31);
    ToolResult created = RunPatchkit({"pack", "create", dir.Path("src"), dir.Path("new.pak")});
    EXPECT_EQ(created.exitCode, 1);
    // The message gives the pack's path relative to the temporary folder, with the work folder in
    // front, and then the folder itself in brackets.
    EXPECT_EQ(created.err, "patchkit: the pack would reach 2 GiB: new.pak.partial\\new.pak (in " + dir.path() + ")\n");
    EXPECT_FALSE(fs::exists(dir.Path("new.pak")));
    EXPECT_FALSE(fs::exists(dir.Path("new.pak.partial")));
}

}  // namespace
