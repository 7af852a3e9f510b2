// Split update sets applied in order: a set that is tied to the one before it refuses an install
// that set has not brought, before any change, naming it from the set's own file.
#include "engine/set_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/digest_file.h"
#include "engine/product.h"
#include "engine/run_control.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_reader.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

// SHA-256 of "abc".
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Each row gives raw file bytes and whether they parse. A row that parses is also formatted back
// from its name and must give the same bytes, so reader and writer agree on one exact form: the
// name, then CR LF.
TEST(EarlierSetFile, HoldsOneNameAndItsLineEnd) {
    // The limit counts the name without its CR LF: exactly kMaxEarlierSetNameBytes of x parses,
    // and one x more is refused.
    const std::string longest(kMaxEarlierSetNameBytes, 'x');
    const struct {
        const char* why;
        std::string bytes;
        bool parses;
        std::string name;
    } cases[] = {
        {"a folder's name", "patch-1\r\n", true, "patch-1"},
        {"code page 932 and a blank", "\x83\x5C\x95\x5C part 1\r\n", true,
         "\x83\x5C\x95\x5C part 1"},
        {"the longest name", longest + "\r\n", true, longest},
        {"a byte more", longest + "x\r\n", false, ""},
        {"no name", "\r\n", false, ""},
        {"no line end", "patch-1", false, ""},
        {"a Unix line end", "patch-1\n", false, ""},
        {"two lines", "patch-1\r\npatch-2\r\n", false, ""},
        {"a tab", "patch\t1\r\n", false, ""},
        {"a DEL byte", "patch\x7F\r\n", false, ""},
        {"a zero byte", std::string("patch") + '\0' + "1\r\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Seeded with a value that no row expects, so that a refused parse is also shown to leave
        // the caller's string alone.
        std::string name = "unchanged";
        EXPECT_EQ(ParseEarlierSetFile(c.bytes, &name), c.parses);
        EXPECT_EQ(name, c.parses ? c.name : "unchanged");
        if (c.parses) {
            EXPECT_EQ(FormatEarlierSetFile(c.name), c.bytes);
        }
    }
}

// A tie is a guard line whose old and new content are one; a set's own lines never are.
TEST(EarlierSetFile, ATieIsAGuardLineOfOneContent) {
    uint8_t digest[kDigestBytes];
    std::string bytes = FromHex(kAbc);
    std::copy(bytes.begin(), bytes.end(), digest);
    // 3 is the size of "abc", the content that the digest stands for.
    GuardLine tie = TieLine("data\\game.pak", "e.bin", 3, digest);
    EXPECT_TRUE(TiesToEarlierSet(tie));
    DigestFile sum;
    sum.product = "P";
    sum.guards.push_back(tie);
    // A tie is written like any other guard line: the same digest and size appear twice, as old
    // and as new, followed by the path and the entry name.
    EXPECT_EQ(FormatDigestFile(sum), "UpDate.sum 2 SHA-256\r\nproduct P\r\nguard " + kAbc + " 3 " +
                                         kAbc + " 3 data\\game.pak e.bin\r\n");
    // Each variant starts from a fresh copy of the tie, so exactly one difference decides each
    // result.
    GuardLine changed = tie;
    changed.newSize = 4;
    EXPECT_FALSE(TiesToEarlierSet(changed));
    changed = tie;
    // Flips one bit in the last of the 32 digest bytes; a comparison that stopped short of the end
    // would still call this a tie.
    changed.newSha256[31] ^= 1;
    EXPECT_FALSE(TiesToEarlierSet(changed));
    changed = tie;
    // Digests and sizes still match here, so the flag alone has to rule the tie out.
    changed.absentBefore = true;
    EXPECT_FALSE(TiesToEarlierSet(changed)) << "a file that OLD lacks";
}

class SetOrderTest : public RunFixture {
  protected:
    void TearDown() override {
        // The product is a global that outlives a test, so the default is put back for the next
        // one.
        g_strProduct = kDefaultProduct;
        RunFixture::TearDown();
    }
    // Set 2 of a split: it creates new.txt, and needs what set 1 ("patch-1") wrote: prev.txt and
    // game.pak's e.bin, both "abc". nameLine: "UpDate.sum" has the line of "UpDate.req".
    void PutSetTwo(bool nameLine) {
        WriteList("C\tnew.txt\r\n");
        Patch("new.txt", "new");
        Patch("UpDate.req", "patch-1\r\n");
        std::vector<std::string> files{"UpDate.lst", "new.txt"};
        if (nameLine) files.push_back("UpDate.req");
        DigestFile sum;
        // The listed files must already be in place, since their lines are made from them. The
        // parsed sum is then raised to format 2, which can carry the product and guard lines.
        ASSERT_TRUE(ParseDigestFile(SumOfPatched(files), &sum));
        sum.version = 2;
        sum.product = g_strProduct;
        uint8_t abc[kDigestBytes];
        std::string bytes = FromHex(kAbc);
        std::copy(bytes.begin(), bytes.end(), abc);
        // An empty entry name ties a loose file, a filled one ties an entry inside the pack.
        // new.txt gets no guard, so only set 1's results can cause a refusal.
        sum.guards = {TieLine("prev.txt", "", 3, abc), TieLine("game.pak", "e.bin", 3, abc)};
        Patch("UpDate.sum", FormatDigestFile(sum));
    }
    // The caller passes the closing bracket 」 as part of what, because the text for a pack entry
    // goes on after it: game.pak」のデータ「e.bin」.
    std::string EarlierSetStop(const std::string& what) {
        return std::string(kStopCaption) + "|更新先ファイル「" + what +
               "は、更新ファイル「patch-1」で更新されていません。この更新ファイルは「patch-"
               "1」の次に適用するものです。"
               "先に「patch-1」で更新してから、もう一度更新してください。更新処理を中止します。";
    }
};

// Each row lays out set 2 and an install, runs the worker once and compares the last box. Only the
// first row applies; the others must stop with the install as it was.
TEST_F(SetOrderTest, ASetRefusesAnInstallThatTheSetBeforeItHasNotBrought) {
    const std::string other =
        std::string(kStopCaption) + "|更新先ファイル「" + install +
        "prev.txt」は、この更新ファイルが対象とするバージョンのものではありません。"
        "この更新ファイルは別のバージョンのゲーム用です。更新処理を中止します。";
    const std::string damaged =
        std::string(kStopCaption) +
        "|更新ファイル「UpDate."
        "req」が壊れています。更新ファイルをもう一度ダウンロードしてください。"
        "更新処理を中止します。";
    const struct {
        const char* why;
        const char* prev;    // prev.txt in the install; null: missing
        const char* marker;  // "prev.txt~UpDate.writing"; null: none
        const char* entry;   // game.pak's e.bin
        bool nameLine;
        const char* nameFile;  // "UpDate.req" once the sum is made; null: removed
        std::string box;       // the run's last box
    } cases[] = {
        {"what set 1 wrote is there", "abc", nullptr, "abc", true, "patch-1\r\n",
         std::string(kEndCaption) + "|" + kEndChanged},
        {"the file set 1 writes is missing", nullptr, nullptr, "abc", true, "patch-1\r\n",
         EarlierSetStop(install + "prev.txt」")},
        {"the file is still old", "abd", nullptr, "abc", true, "patch-1\r\n",
         EarlierSetStop(install + "prev.txt」")},
        // A marker vouches for a write of this set's own, never for one of the set before.
        {"the file half written, marked", "ab", kAbc.c_str(), "abc", true, "patch-1\r\n",
         EarlierSetStop(install + "prev.txt」")},
        {"the entry is still old", "abc", nullptr, "old", true, "patch-1\r\n",
         EarlierSetStop(install + "game.pak」のデータ「e.bin」")},
        {"a set that names no set before it", nullptr, nullptr, "abc", false, nullptr, other},
        {"the name file altered", "abc", nullptr, "abc", true, "patch-2\r\n", damaged},
        {"the name file missing", "abc", nullptr, "abc", true, nullptr, damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyFolders();
        PutSetTwo(c.nameLine);
        // Changed only after UpDate.sum was written, so the sum still describes "patch-1\r\n".
        // "patch-2\r\n" is also 9 bytes long, so its size does not give the change away, only its
        // content.
        if (c.nameFile)
            Patch("UpDate.req", c.nameFile);
        else
            std::remove(Patched("UpDate.req").c_str());
        if (c.prev) Install("prev.txt", c.prev);
        // The marker holds the digest and size of the finished content, "abc" and 3, while
        // prev.txt itself holds just "ab".
        if (c.marker) Install("prev.txt~UpDate.writing", std::string(c.marker) + " 3\r\n");
        WriteFileBytes(Installed("game.pak"),
                       PackBuilder().Add("other.bin", "kept").Add("e.bin", c.entry).Build());
        // Taken once the install is fully laid out and before the run, so any difference later is
        // the run's doing.
        auto before = InstallSnapshot();
        ScriptedHost fresh(install);
        g_pRunHost = &fresh;
        // The count is a global that carries over between runs in one process; each row has to
        // start like a new program.
        g_nUpdatedCount = 0;
        // Derived from the expected box, so a row cannot ask for the success text together with a
        // refused run.
        bool applies = c.box.find(kEndChanged) != std::string::npos;
        EXPECT_EQ(RunWorker(), applies ? 1u : 0u);
        ASSERT_FALSE(fresh.Messages().empty());
        EXPECT_EQ(fresh.Messages().back().caption + "|" + fresh.Messages().back().text, c.box);
        if (applies) {
            EXPECT_EQ(InstalledText("new.txt"), "new");
        } else {
            EXPECT_TRUE(InstallSnapshot() == before) << "nothing changed";
        }
        // fresh ends with this iteration, so the global pointer goes back to the fixture's own
        // host.
        g_pRunHost = &host;
    }
}

}  // namespace
