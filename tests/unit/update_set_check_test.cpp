// "UpDate.sum" and "UpDate.sig": the format, the platform's SHA-256 and ECDSA, and pass 1's
// check of the update set, which stops the run before any change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "engine/publisher_key.h"
#include "engine/run_control.h"
#include "engine/update_set_check.h"
#include "fileio/file_handle.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "platform/brief_lock.h"
#include "platform/crypto.h"
#include "tests/support/pack_builder.h"
#include "tests/support/pack_entry_access.h"
#include "tests/support/run_fixture.h"
#include "tests/support/signed_set.h"

namespace {

DigestLine Line(const std::string& name, uint64_t size, const std::string& hex) {
    DigestLine line;
    line.name = name;
    line.size = size;
    std::string bytes = FromHex(hex);
    std::copy(bytes.begin(), bytes.end(), line.sha256);
    return line;
}

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(DigestFile, IsWrittenByteForByte) {
    // "\x83\x5C" is "ソ" in code page 932: its second byte is a backslash.
    DigestFile sum;
    sum.version = 1;
    sum.files = {Line("UpDate.lst", 3, kAbc), Line("data\\\x83\x5C.bin", 0, kEmpty)};
    std::string text = FormatDigestFile(sum);
    EXPECT_EQ(text,
              "UpDate.sum 1 SHA-256\r\n"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 UpDate.lst\r\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 data\\\x83\x5C.bin\r\n");
    DigestFile read;
    ASSERT_TRUE(ParseDigestFile(text, &read));
    EXPECT_EQ(read.version, 1);
    const std::vector<DigestLine>& lines = read.files;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].name, "data\\\x83\x5C.bin");
    EXPECT_EQ(lines[0].size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines[0].sha256), 32), FromHex(kAbc));
}

TEST(DigestFile, AnythingOutsideTheFormatIsDamaged) {
    const std::string h = "UpDate.sum 1 SHA-256\r\n", d = kAbc;
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another version", "UpDate.sum 2 SHA-256\r\n"},
        {"header with LF only", "UpDate.sum 1 SHA-256\n"},
        {"last line without CR LF", h + d + " 3 a"},
        {"line with LF only", h + d + " 3 a\n"},
        {"stray CR in a name", h + d + " 3 a\rb\r\n"},
        {"upper-case hex", h + "BA" + d.substr(2) + " 3 a\r\n"},
        {"short digest", h + d.substr(1) + " 3 a\r\n"},
        {"leading zero", h + d + " 03 a\r\n"},
        {"size beyond 64 bits", h + d + " 18446744073709551616 a\r\n"},
        {"no size", h + d + "  a\r\n"},
        {"no name", h + d + " 3 \r\n"},
        {"blank in the name", h + d + " 3 a b\r\n"},
        {"names differing only in case", h + d + " 3 a.txt\r\n" + d + " 3 A.TXT\r\n"},
        {"empty line", h + "\r\n"},
    };
    for (const auto& c : cases) {
        DigestFile lines;
        EXPECT_FALSE(ParseDigestFile(c.text, &lines)) << c.why;
    }
    DigestFile lines;
    EXPECT_TRUE(ParseDigestFile(h, &lines));
    EXPECT_TRUE(ParseDigestFile(h + d + " 18446744073709551615 a\r\n", &lines));
}

TEST(DigestFile, FileDigestsAreThePlatformsSha256AcrossChunks) {
    TempDir dir;
    const struct {
        std::string content, hex;
    } cases[] = {
        {"", kEmpty},
        {"abc", kAbc},
        // Three 1 MiB chunks less a little: the digest runs across chunk ends.
        {std::string(3000000, 'a'), "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir.Path("f"), ToBytes(c.content));
        CFileHandle file;
        ASSERT_TRUE(file.OpenRead(dir.Path("f").c_str()));
        uint64_t size = 0;
        uint8_t digest[32];
        ASSERT_TRUE(DigestOfFile(file, &size, digest));
        EXPECT_EQ(size, c.content.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32), FromHex(c.hex));
    }
}

// Digests of runs of bytes taken from the read of the whole file: runs within a block, across
// the blocks' bounds, overlapping, empty, at the very end; one past the end fails the digest.
TEST(DigestFile, RangeDigestsComeFromTheSameReadAsTheWhole) {
    TempDir dir;
    std::string content(3000000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
    WriteFileBytes(dir.Path("f"), ToBytes(content));
    auto Sha = [](const std::string& bytes) {
        Sha256 sha;
        uint8_t digest[32];
        EXPECT_TRUE(sha.Update(bytes.data(), bytes.size()) && sha.Finish(digest));
        return std::string(reinterpret_cast<char*>(digest), 32);
    };
    const std::pair<int64_t, uint32_t> runs[] = {
        {10, 100}, {0, 0}, {int64_t(kDigestBlock) - 5, 10}, {5, 2 * kDigestBlock}, {2999990, 10}, {3000000, 0}, {10, 100},
    };
    std::vector<RangeDigest> ranges;
    for (const auto& run : runs) ranges.push_back(RangeDigest{run.first, run.second, {}});
    CFileHandle file;
    ASSERT_TRUE(file.OpenRead(dir.Path("f").c_str()));
    uint64_t size = 0;
    uint8_t digest[32];
    ASSERT_TRUE(DigestOfFile(file, &size, digest, nullptr, &ranges));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32), Sha(content));
    for (const RangeDigest& range : ranges) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.sha256), 32),
                  Sha(content.substr(size_t(range.offset), range.size)))
            << range.offset << "+" << range.size;
    }
    std::vector<RangeDigest> past{RangeDigest{2999995, 10, {}}};
    EXPECT_FALSE(DigestOfFile(file, &size, digest, nullptr, &past));
}

TEST(PublisherSignature, OpensslSignaturesVerifyOnlyWithTheirKeyAndMessage) {
    EXPECT_TRUE(VerifyPublisherSignature(kKeyA, kSignedSum, kSigA));
    EXPECT_TRUE(VerifyPublisherSignature(kKeyB, kSignedSum, kSigB));
    EXPECT_FALSE(VerifyPublisherSignature(kKeyA, kSignedSum, kSigB));
    EXPECT_FALSE(VerifyPublisherSignature(kKeyB, kSignedSum, kSigA));
    std::string altered = kSignedSum;
    altered[30] ^= 1;
    EXPECT_FALSE(VerifyPublisherSignature(kKeyA, altered, kSigA));
    EXPECT_FALSE(VerifyPublisherSignature(kKeyA, kSignedSum + " ", kSigA));
    EXPECT_FALSE(VerifyPublisherSignature("", kSignedSum, kSigA));
    EXPECT_TRUE(VerifyPublisherSignature(kKeyC, kSignedSum2, kSigC));
    EXPECT_TRUE(VerifyPublisherSignature(kKeyD, kSignedSum2, kSigD));
    EXPECT_FALSE(VerifyPublisherSignature(kKeyC, kSignedSum2, kSigD));
}

// A key that Update.exe carries must be in the one form it reads and be a point that the
// system's crypto takes; anything else would make it refuse every update set. (A point off the
// curve is refused by libcrypto and by CNG, not by Wine's CNG: tests/posix has that case.)
TEST(PublisherSignature, OnlyUncompressedP256PointsAreUsable) {
    // kKeyA's point: 0x04, X, Y after the 27-byte prefix.
    std::string x = kKeyA.substr(27, 32), y = kKeyA.substr(59, 32);
    const struct {
        const char* why;
        std::string der;
        bool usable;
    } cases[] = {
        {"key A", kKeyA, true},
        {"key B", kKeyB, true},
        {"compressed form of key A",
         FromHex("3039301306072a8648ce3d020106082a8648ce3d030107032200") + char(0x02 | (y.back() & 1)) + x, false},
        {"the point (0, 0)", kKeyA.substr(0, 27) + std::string(64, '\0'), false},
        {"a trailing byte", kKeyA + '\0', false},
        {"P-384's curve named", FromHex("3076301006072a8648ce3d020106052b81040022036200") + kKeyA.substr(26), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUsablePublisherKey(c.der), c.usable) << c.why;
}

TEST(PublisherSignature, PemKeysAndStrictDer) {
    std::string der;
    ASSERT_TRUE(DerFromPem(kPemA, "PUBLIC KEY", &der));
    EXPECT_EQ(der, kKeyA);
    EXPECT_FALSE(DerFromPem("-----BEGIN PUBLIC KEY-----\nMFk*\n-----END PUBLIC KEY-----\n", "PUBLIC KEY", &der));
    EXPECT_FALSE(DerFromPem(kPemA, "PRIVATE KEY", &der));

    uint8_t raw[64];
    ASSERT_TRUE(EcdsaSignatureFromDer(kSigB, raw));
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xa2);
    EXPECT_EQ(EcdsaSignatureDer(raw), kSigB);
    ASSERT_TRUE(EcdsaSignatureFromDer(kSigA, raw));
    EXPECT_EQ(EcdsaSignatureDer(raw), kSigA);
    const struct {
        const char* why;
        std::string der;
    } bad[] = {
        {"trailing byte", kSigA + '\0'},
        {"wrong outer length", std::string("\x30\x46", 2) + kSigA.substr(2)},
        {"not minimal", FromHex("3008020300000102020101")},
        {"negative", FromHex("30060201810201 01")},
        {"34-byte integer", FromHex("3026022200") + std::string(33, '\x01') + FromHex("020101")},
        {"empty integer", FromHex("300502000201 01")},
    };
    for (const auto& c : bad) EXPECT_FALSE(EcdsaSignatureFromDer(c.der, raw)) << c.why;
}

// The private key as patchkit.exe reads it for signing, in both forms that openssl writes, and
// as keygen writes it back: byte for byte openssl's own files.
TEST(PublisherSignature, PrivateKeysInTheFormsOpensslWrites) {
    const struct {
        const char* why;
        const char* pem;
        PrivateKeyFinding finding;
        std::string secret, key;  // for a key read: d, and the public key as openssl wrote it
    } cases[] = {
        {"SEC1", kPrivatePemE, PrivateKeyFinding::Key, kSecretE, kKeyE},
        {"PKCS#8", kPrivatePemF, PrivateKeyFinding::Key, kSecretF, kKeyF},
        {"without the public key", kPrivatePemENoPublic, PrivateKeyFinding::NoPublicKey, "", ""},
        {"the public key compressed", kPrivatePemECompressed, PrivateKeyFinding::NoPublicKey, "", ""},
        {"explicit curve parameters", kPrivatePemEExplicit, PrivateKeyFinding::NotP256Key, "", ""},
        {"encrypted", kPrivatePemEEncrypted, PrivateKeyFinding::NotP256Key, "", ""},
        {"P-384", kPrivatePemP384, PrivateKeyFinding::NotP256Key, "", ""},
        {"a public key", kPublicPemE, PrivateKeyFinding::NotP256Key, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        uint8_t secret[32], point[64];
        ASSERT_EQ(P256PrivateKeyFromPem(c.pem, secret, point), c.finding);
        if (c.finding != PrivateKeyFinding::Key) continue;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(secret), 32), c.secret);
        EXPECT_EQ(P256SubjectPublicKeyInfo(point), c.key);
    }

    uint8_t secret[32], point[64];
    ASSERT_EQ(P256PrivateKeyFromPem(kPrivatePemE, secret, point), PrivateKeyFinding::Key);
    EXPECT_EQ(PemFromDer(P256EcPrivateKeyDer(secret, point), "EC PRIVATE KEY"), kPrivatePemE);
    EXPECT_EQ(PemFromDer(P256SubjectPublicKeyInfo(point), "PUBLIC KEY"), kPublicPemE);

    // A key cut anywhere is no key, in either form.
    const std::pair<const char*, std::string> forms[] = {{kPrivatePemE, "EC PRIVATE KEY"}, {kPrivatePemF, "PRIVATE KEY"}};
    for (const auto& form : forms) {
        std::string der;
        ASSERT_TRUE(DerFromPem(form.first, form.second, &der));
        for (size_t length = 1; length < der.size(); ++length)
            EXPECT_NE(P256PrivateKeyFromPem(PemFromDer(der.substr(0, length), form.second), secret, point),
                      PrivateKeyFinding::Key)
                << form.second << " cut at " << length;
    }
}

class UpdateSetTest : public RunFixture {
protected:
    void TearDown() override {
        g_strPublisherKey.clear();
        RunFixture::TearDown();
    }
    // The signed fixture: a list with a C and an R entry and its two files.
    void SignedSet() {
        Install("old.txt", "old\r\n");
        Install("Setup.log", "");
        WriteList(kSignedList);
        Patch("new.txt", kSignedNewTxt);
        Patch("old.txt", kSignedOldTxt);
        Patch("UpDate.sum", kSignedSum2);
    }
    // A run as a new program run, through its own host.
    uint32_t RunFresh(ScriptedHost& fresh) {
        g_pRunHost = &fresh;
        g_nUpdatedCount = 0;
        return RunWorker();
    }
    void ExpectStopWithNothingChanged(const std::string& text) {
        ScriptedHost fresh(install);
        auto before = InstallSnapshot();
        EXPECT_EQ(RunFresh(fresh), 0u);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_EQ(fresh.Messages()[0].caption, kStopCaption);
        EXPECT_EQ(fresh.Messages()[0].text, text);
        EXPECT_EQ(InstallSnapshot(), before);
    }
};

DigestFile ParseOf(const std::string& bytes) {
    DigestFile sum;
    EXPECT_TRUE(ParseDigestFile(bytes, &sum));
    return sum;
}

std::string DamagedText(const std::string& name) {
    return "更新ファイル「" + name + "」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";
}
const char kNotFromPublisher[] =
    "更新ファイルが発行元のものであることを確認できませんでした。"
    "正規の配布元から更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";

TEST_F(UpdateSetTest, MatchingDigestsUpdateAndAnUnlistedExtraFileIsFine) {
    SignedSet();
    Patch("readme.txt", "not read by the run");
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kEndCaption) + "|" + kEndChanged});
    EXPECT_EQ(InstalledText("new.txt"), "new file\r\n");
    EXPECT_EQ(InstalledText("old.txt"), "replaced\r\n");
}

TEST_F(UpdateSetTest, EveryMismatchStopsBeforeAnyChangeNamingTheFile) {
    const struct {
        const char* why;
        const char* file;
        std::string content;  // written into the update set after the sum
        const char* named;
    } cases[] = {
        {"a flipped byte, same size", "old.txt", "replacee\r\n", "old.txt"},
        {"a truncated file", "new.txt", "new file", "new.txt"},
        {"an altered list", "UpDate.lst", "C\tnew.txt\r\nC\told.txt\r\n", "UpDate.lst"},
        {"a line missing", "UpDate.sum", kSignedSum2.substr(0, kSignedSum2.find("b426")), "old.txt"},
        {"a damaged sum", "UpDate.sum", kSignedSum2.substr(0, kSignedSum2.size() - 1), "UpDate.sum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SignedSet();
        Patch(c.file, c.content);
        ExpectStopWithNothingChanged(DamagedText(c.named));
    }
}

TEST_F(UpdateSetTest, AChangedSourcePackIsNamed) {
    Install("game.pak", "");
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a.bin", "old").Build());
    WriteFileBytes(Patched("src.pak"), PackBuilder().Add("a.bin", "new").Build());
    WriteList("P\tsrc.pak\r\nI\tgame.pak\ta.bin\r\nP\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "src.pak"}));
    Bytes pack = ReadFileBytes(Patched("src.pak"));
    pack[pack.size() - 1] ^= 1;
    WriteFileBytes(Patched("src.pak"), pack);
    ExpectStopWithNothingChanged(DamagedText("src.pak"));
}

TEST_F(UpdateSetTest, AKeyedProgramNeedsAValidSignatureFromItsKey) {
    const struct {
        const char* why;
        std::string key;
        std::string signature;  // empty: no UpDate.sig
        bool updates;
    } cases[] = {
        {"a good signature", kKeyC, kSigC, true},
        {"no signature", kKeyC, "", false},
        {"another key's signature", kKeyC, kSigD, false},
        {"a damaged signature", kKeyC, kSigC.substr(0, 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(Patched("UpDate.sig"));
        std::filesystem::remove(Installed("new.txt"));
        SignedSet();
        if (!c.signature.empty()) Patch("UpDate.sig", c.signature);
        g_strPublisherKey = c.key;
        if (c.updates) {
            ScriptedHost fresh(install);
            EXPECT_EQ(RunFresh(fresh), 1u);
            EXPECT_EQ(InstalledText("new.txt"), "new file\r\n");
        } else {
            ExpectStopWithNothingChanged(kNotFromPublisher);
        }
    }
}

TEST_F(UpdateSetTest, AKeyedProgramRefusesAlteredOrUnsummedSets) {
    SignedSet();
    Patch("UpDate.sig", kSigC);
    g_strPublisherKey = kKeyC;
    Patch("UpDate.lst", "C\tnew.txt\r\nC\told.txt\r\n");
    ExpectStopWithNothingChanged(DamagedText("UpDate.lst"));

    std::filesystem::remove(Patched("UpDate.sum"));
    ExpectStopWithNothingChanged(kNotFromPublisher);
}

// The files are hashed side by side, yet the run stops as if each were hashed in turn: the
// first damaged file in list order is named, and the bar shows the entry before it.
TEST_F(UpdateSetTest, TheFirstDamagedFileInListOrderIsNamed) {
    const int kFiles = 8;
    const struct {
        int flipped;    // same size, its last byte changed: found only once hashed whole
        int truncated;  // shorter: found at once; -1 for none
        int named;
    } cases[] = {
        {3, 6, 3},
        {6, 2, 2},
        {7, -1, 7},
        {0, 1, 0},
    };
    // Sizes across several read blocks, unlike each other.
    auto Content = [](int i) { return std::string(size_t(1200000 + i * 300000), char('a' + i)); };
    std::string list;
    std::vector<std::string> names{"UpDate.lst"};
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        list += "C\t" + names.back() + "\r\n";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE("flipped " + std::to_string(c.flipped));
        WriteList(list);
        for (int i = 0; i < kFiles; ++i) Patch(names[size_t(i) + 1], Content(i));
        Patch("UpDate.sum", SumOfPatched(names));
        std::string flipped = Content(c.flipped);
        flipped.back() = '!';
        Patch(names[size_t(c.flipped) + 1], flipped);
        if (c.truncated >= 0) Patch(names[size_t(c.truncated) + 1], "short");

        ScriptedHost fresh(install);
        auto before = InstallSnapshot();
        EXPECT_EQ(RunFresh(fresh), 0u);
        ASSERT_EQ(fresh.Messages().size(), 1u);
        EXPECT_EQ(fresh.Messages()[0].text, DamagedText(names[size_t(c.named) + 1]));
        std::vector<int> sent = fresh.Positions();
        ASSERT_FALSE(sent.empty());
        // Up to the entry before it, and at most part of the way from its own position to the
        // next one's while it was hashed.
        int entryBefore = c.named == 0 ? 0 : int((1000.0 / kFiles) * (c.named - 1));
        EXPECT_GE(*std::max_element(sent.begin(), sent.end()), entryBefore);
        EXPECT_LT(*std::max_element(sent.begin(), sent.end()), int((1000.0 / kFiles) * (c.named + 1)));
        EXPECT_EQ(InstallSnapshot(), before);
    }
}

// One large file: the bar moves from its entry's position towards the next one's while the file
// is hashed, rather than standing still until its check is done.
TEST_F(UpdateSetTest, TheBarMovesWhileALargeFileIsHashed) {
    const int64_t kLarge = int64_t(1) << 30;  // sparse: read at memory speed, still most of a second
    CFileHandle file;
    ASSERT_TRUE(file.OpenWrite(Patched("large.bin").c_str()));
    ASSERT_TRUE(file.SetLength(kLarge));
    file.Close();
    Patch("small.txt", "s");
    WriteList("C\tlarge.bin\r\nC\tsmall.txt\r\n");
    DigestFile sum = ParseOf(SumOfPatched({"UpDate.lst", "small.txt"}));
    DigestLine large;
    large.name = "large.bin";
    large.size = uint64_t(kLarge);  // the wrong digest: the run stops once it is hashed
    sum.files.push_back(large);
    Patch("UpDate.sum", FormatDigestFile(sum));
    EXPECT_EQ(RunWorker(), 0u);
    std::vector<int> sent = host.Positions();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](int at) { return at > 0 && at < 500; }))
        << "no position inside the large file's entry";
    EXPECT_EQ(Boxes().back(), std::string(kStopCaption) + "|" + DamagedText("large.bin"));
}

// A damaged file ahead of very large ones stops the run once it is hashed: the hashing of the
// large ones, begun meanwhile on other threads, ends at its next block rather than reading
// them whole (16 GiB each, many seconds on any machine).
TEST_F(UpdateSetTest, AStopDuringTheCheckEndsPromptly) {
    const int kLarge = 4;
    const int64_t kLargeSize = int64_t(16) << 30;
    const std::string bad(8 << 20, 'b');
    std::string list = "C\tbad.bin\r\n";
    Patch("bad.bin", bad);
    std::vector<DigestLine> lines;
    for (int i = 0; i < kLarge; ++i) {
        std::string name = "large" + std::to_string(i) + ".bin";
        list += "C\t" + name + "\r\n";
        CFileHandle file;
        ASSERT_TRUE(file.OpenWrite(Patched(name).c_str()));
        ASSERT_TRUE(file.SetLength(kLargeSize));  // sparse
        lines.push_back(Line(name, uint64_t(kLargeSize), kEmpty));
    }
    WriteList(list);
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "bad.bin"}));
    Patch("bad.bin", bad.substr(1) + "!");
    Bytes summed = ReadFileBytes(Patched("UpDate.sum"));
    std::string sum(summed.begin(), summed.end());
    DigestFile large;
    large.version = 1;
    large.files = lines;
    std::string largeLines = FormatDigestFile(large);
    Patch("UpDate.sum", sum + largeLines.substr(largeLines.find("\r\n") + 2));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunWorker(), 0u);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string(kStopCaption) + "|" + DamagedText("bad.bin")});
    // Not a speed figure: hashing the 64 GiB whole takes some 40 s a core at 1.6 GB/s, so a
    // bound this loose holds on a loaded machine and under an emulator, and still fails then.
    EXPECT_LT(seconds, 10.0);
}

// The worker is held at a Retry/Cancel prompt of pass 4, after pass 1 checked new.txt: the
// update set's file cannot be opened for writing then, and what reaches the install is what
// was checked.
TEST_F(UpdateSetTest, ACheckedFileCannotBeRewrittenUntilTheRunEnds) {
    SignedSet();
    auto lock = std::make_shared<CFileHandle>();
    ASSERT_TRUE(lock->OpenWrite(Installed("old.txt").c_str()));
    WriteList("R\told.txt\r\nC\tnew.txt\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "new.txt", "old.txt"}));
    bool rewritten = true;
    host.OnMessage([&](const ScriptedHost::Message&) {
        CFileHandle writer;
        rewritten = writer.OpenWrite(Patched("new.txt").c_str());
        lock->Close();
    });
    host.Answer(IDRETRY);
    EXPECT_EQ(RunWorker(), 1u);
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(InstalledText("new.txt"), "new file\r\n");
    // Released when the run has ended.
    CFileHandle writer;
    EXPECT_TRUE(writer.OpenWrite(Patched("new.txt").c_str()));
}

// The set that runs is the set that was checked: every file of it is opened once in pass 1 and
// read through that handle alone, so whatever happens to its names afterwards changes nothing.

TEST_F(UpdateSetTest, AListThatCannotBeHeldStopsTheRun) {
    const struct {
        const char* why;
        bool summed;
        std::string text;
    } cases[] = {
        {"with UpDate.sum", true, DamagedText("UpDate.lst")},
        {"without UpDate.sum", false, kStopList},
    };
    g_nBriefLockWaitMs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(Patched("UpDate.sum"));
        SignedSet();
        if (!c.summed) std::filesystem::remove(Patched("UpDate.sum"));
        // Another program writes the list while the run starts: it is never read from a copy
        // that someone else may still change.
        CFileHandle writer;
        ASSERT_TRUE(writer.OpenWrite(Patched("UpDate.lst").c_str()));
        ExpectStopWithNothingChanged(c.text);
    }
    g_nBriefLockWaitMs = 200;
}

// A folder of the set is a link, pointed elsewhere between pass 1 and pass 4 (while the run
// asks about a destination in use): the file installed is the one that pass 1 opened.
TEST_F(UpdateSetTest, AFolderRetargetedAfterTheCheckChangesNothing) {
    std::filesystem::create_directories(Patched("genuine"));
    std::filesystem::create_directories(Patched("forged"));
    std::filesystem::create_directories(Installed("sub"));
    WriteFileBytes(Patched("genuine/a.txt"), ToBytes("genuine"));
    WriteFileBytes(Patched("forged/a.txt"), ToBytes("forged!"));
    std::error_code error;
    std::filesystem::create_directory_symlink(Patched("genuine"), Patched("sub"), error);
    if (error) GTEST_SKIP() << "this system makes no symbolic link here: " << error.message();
    for (bool summed : {true, false}) {
        SCOPED_TRACE(summed ? "with UpDate.sum" : "without UpDate.sum");
        std::filesystem::remove(Patched("sub"));
        std::filesystem::create_directory_symlink(Patched("genuine"), Patched("sub"));
        Install("sub/a.txt", "old");
        Install("held.txt", "old");
        Patch("held.txt", "new");
        WriteList("R\theld.txt\r\nR\tsub\\a.txt\r\n");
        std::filesystem::remove(Patched("UpDate.sum"));
        if (summed) Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "held.txt", "sub\\a.txt"}));
        auto holder = std::make_shared<CFileHandle>();
        ASSERT_TRUE(holder->OpenRead(Installed("held.txt").c_str()));
        ScriptedHost fresh(install);
        fresh.OnMessage([&](const ScriptedHost::Message&) {
            std::filesystem::remove(Patched("sub"));
            std::filesystem::create_directory_symlink(Patched("forged"), Patched("sub"));
            holder->Close();
            fresh.Answer(IDRETRY);
        });
        EXPECT_EQ(RunFresh(fresh), 1u);
        EXPECT_EQ(InstalledText("sub/a.txt"), "genuine");
        EXPECT_EQ(InstalledText("held.txt"), "new");
    }
}

// "ア" is 83 41 and "ヂ" 83 61 in code page 932: folding the second byte as a letter made them
// one name, and the second file was taken as checked already.
TEST_F(UpdateSetTest, NamesAlikeOnlyInASecondByteAreTwoFiles) {
    const std::string a = "\x83\x41.bin", di = "\x83\x61.bin";
    for (const std::string& name : {a, di}) {
        CFileHandle file;
        ASSERT_TRUE(file.OpenWrite(name.c_str()));  // into the patch folder, the current one
        ASSERT_EQ(file.Write("same!", 5), 5u);
    }
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a.bin", "old").Add("b.bin", "old").Build());
    WriteList("I\tgame.pak\t" + a + "\ta.bin\r\nI\tgame.pak\t" + di + "\tb.bin\r\n");
    // Opened by the names as the run opens them, relative to the patch folder, the current one.
    std::vector<DigestLine> lines;
    for (const std::string& name : {std::string("UpDate.lst"), a, di}) {
        DigestLine line;
        line.name = name;
        CFileHandle file;
        ASSERT_TRUE(file.OpenRead(name.c_str()));
        ASSERT_TRUE(DigestOfFile(file, &line.size, line.sha256));
        lines.push_back(line);
    }
    Patch("UpDate.sum", FormatDigestFile(DigestFile{1, "", lines, {}}));
    {
        CFileHandle file;
        ASSERT_TRUE(file.OpenWrite(di.c_str()));
        ASSERT_EQ(file.Write("forge", 5), 5u);
    }
    ExpectStopWithNothingChanged(DamagedText(di));
}

// A source pack's record whose content lies outside the file leaves the loose file of that
// name to be the source: it is decided once, so the loose file is the one checked, and one
// that UpDate.sum does not list stops the run.
TEST_F(UpdateSetTest, AnEntryOutsideItsSourcePackIsCheckedAsTheLooseFileItFallsBackTo) {
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a.bin", "old").Build());
    PackBuilder source;
    source.Add("a.bin", "new");
    Bytes pack = source.Build();
    PutLE32(pack, source.indexOffset + 12, 1u << 20);  // its content reaches past the end
    WriteFileBytes(Patched("src.pak"), pack);
    WriteList("P\tsrc.pak\r\nI\tgame.pak\ta.bin\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "src.pak"}));
    Patch("a.bin", "unchecked");
    ExpectStopWithNothingChanged(DamagedText("a.bin"));
}

// A P entry's pack that is missing in pass 1 stays missing: one put there before pass 4 is
// never read, and the entries take the loose files that pass 1 checked.
TEST_F(UpdateSetTest, ASourcePackThatAppearsAfterTheCheckIsNeverRead) {
    WriteFileBytes(Installed("game.pak"), PackBuilder().Add("a.bin", "old").Build());
    Install("held.txt", "old");
    Patch("held.txt", "new");
    Patch("a.bin", "checked");
    WriteList("R\theld.txt\r\nP\tlate.pak\r\nI\tgame.pak\ta.bin\r\n");
    Patch("UpDate.sum", SumOfPatched({"UpDate.lst", "held.txt", "a.bin"}));
    auto holder = std::make_shared<CFileHandle>();
    ASSERT_TRUE(holder->OpenRead(Installed("held.txt").c_str()));
    host.OnMessage([&](const ScriptedHost::Message&) {
        WriteFileBytes(Patched("late.pak"), PackBuilder().Add("a.bin", "forged").Build());
        holder->Close();
        host.Answer(IDRETRY);
    });
    EXPECT_EQ(RunWorker(), 1u);
    CPackFile result(Installed("game.pak").c_str());
    std::unique_ptr<uint8_t[]> content;
    uint32_t size = 0;
    ASSERT_TRUE(ReadEntry(result, "a.bin", &content, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content.get()), size), "checked");
}

}  // namespace
