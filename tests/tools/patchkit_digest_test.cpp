// UpDate.sum and UpDate.sig as the publisher makes and checks them, against the sha256sum and
// openssl command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/pack_builder.h"
#include "tests/support/pe_builder.h"
#include "tests/support/signed_set.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// A shell command's standard output; fails the test when it does not exit 0.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
}

// A guard line: what the destination holds before and after the set, and its names.
std::string GuardOf(const std::string& before, const std::string& after, const std::string& names) {
    return "guard " + Sha256Hex(before) + " " + std::to_string(before.size()) + " " + Sha256Hex(after) + " " +
           std::to_string(after.size()) + " " + names + "\r\n";
}

std::string PackBytes(PackBuilder builder) {
    Bytes bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

class DigestToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        PutFile(Path("old/Tovalune.exe"), "game v1");
        PutFile(Path("new/Tovalune.exe"), "game v2");
        // "新規" in code page 932: the line names it so.
        PutFile(Path("new/新規.txt"), "brand new");
        PutFile(Path("old/game.pak"), PackBytes(PackBuilder().Add("a.txt", "old a")));
        PutFile(Path("new/game.pak"), PackBytes(PackBuilder().Add("a.txt", "new a")));
        ToolResult made = RunPatchkit({"make", Path("old"), Path("new"), Out()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    std::string Path(const std::string& name) const { return m_dir.Path(name); }
    std::string Out(const std::string& name = "") const { return m_dir.Path("patch" + (name.empty() ? "" : "/" + name)); }
    // "hex size name" of a file of the update set, by the command line tools.
    std::string LineOf(const std::string& file, const std::string& name932) {
        std::string hex = Shell("sha256sum '" + Out(file) + "'").substr(0, 64);
        return hex + " " + std::to_string(fs::file_size(Out(file))) + " " + name932 + "\r\n";
    }
    void MakeKey(const std::string& name) {
        Shell("openssl ecparam -name prime256v1 -genkey -noout -out '" + Path(name + ".pem") + "'");
        Shell("openssl pkey -in '" + Path(name + ".pem") + "' -pubout -out '" + Path(name + "-pub.pem") + "'");
    }
    // A program that carries these bytes as its publisher key (resource 201, raw data), beside
    // an icon.
    static std::string ProgramCarrying(const std::string& keyDer) {
        return PeProgramWithResources({{3, 1, "an icon's image"}, {10, 201, keyDer}});
    }
    // The DER form of a key's public half, by the openssl command line.
    std::string PublicDer(const std::string& name) {
        return Shell("openssl pkey -pubin -in '" + Path(name + "-pub.pem") + "' -outform DER");
    }
    // The set's Update.exe, as scripts/release --publisher-key NAME-pub.pem builds it.
    void ShipProgramKeyedWith(const std::string& name) { PutFile(Out("Update.exe"), ProgramCarrying(PublicDer(name))); }
    void SignWithOpenssl(const std::string& name) {
        Shell("openssl dgst -sha256 -sign '" + Path(name + ".pem") + "' -out '" + Out("UpDate.sig") + "' '" +
              Out("UpDate.sum") + "'");
    }
    ToolResult Check(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"check", Out()};
        args.insert(args.end(), more.begin(), more.end());
        return RunPatchkit(args);
    }

    TempDir m_dir;
};

TEST_F(DigestToolTest, MakeWritesEveryFileTheRunReadsInListOrder) {
    EXPECT_EQ(GetFile(Out("UpDate.lst")),
              "R\tTovalune.exe\r\nC\t\x90\x56\x8B\x4B.txt\r\nP\tpatch.pak\r\nI\tgame.pak\ta.txt\ta.txt\r\nP\r\n");
    EXPECT_EQ(GetFile(Out("UpDate.sum")), "UpDate.sum 2 SHA-256\r\n" + kProductLine + LineOf("UpDate.lst", "UpDate.lst") +
                                              LineOf("Tovalune.exe", "Tovalune.exe") +
                                              LineOf("新規.txt", "\x90\x56\x8B\x4B.txt") + LineOf("patch.pak", "patch.pak") +
                                              GuardOf("game v1", "game v2", "Tovalune.exe") +
                                              "guard - - " + LineOf("新規.txt", "\x90\x56\x8B\x4B.txt") +
                                              GuardOf("old a", "new a", "game.pak a.txt"));
    ToolResult checked = Check();
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

TEST_F(DigestToolTest, CheckNamesEveryFileThatDiffersInOneRun) {
    std::string pack = GetFile(Out("patch.pak"));
    pack[pack.size() / 2] ^= 1;
    PutFile(Out("patch.pak"), pack);
    PutFile(Out("新規.txt"), "brand ne");
    std::string sum = GetFile(Out("UpDate.sum"));
    sum.erase(sum.find(LineOf("Tovalune.exe", "Tovalune.exe")), LineOf("Tovalune.exe", "Tovalune.exe").size());
    PutFile(Out("UpDate.sum"), sum);
    PutFile(Out("extra.txt"), "not read by the run");

    ToolResult checked = Check();
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("digest: the SHA-256 differs: patch.pak\n"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("digest: 8 bytes, \"UpDate.sum\" says 9: 新規.txt\n"), std::string::npos);
    EXPECT_NE(checked.out.find("\"UpDate.sum\" has no line for it: Tovalune.exe\n"), std::string::npos);
    EXPECT_EQ(checked.out.find("extra.txt"), std::string::npos);
    // The stop names the first file that pass 1 meets.
    EXPECT_NE(checked.out.find("stop: 更新ファイル「Tovalune.exe」が壊れています。"), std::string::npos);

    PutFile(Out("UpDate.sum"), sum.substr(0, sum.size() - 1));
    checked = Check();
    EXPECT_NE(checked.out.find("stop: 更新ファイル「UpDate.sum」が壊れています。"), std::string::npos) << checked.out;
}

TEST_F(DigestToolTest, SignaturesOfTheOpensslCommandLineAndOfSignAgree) {
    MakeKey("publisher");
    MakeKey("other");
    std::string publisherKey = Path("publisher-pub.pem"), otherKey = Path("other-pub.pem");
    const std::string refused = "stop: 更新ファイルが発行元のものであることを確認できませんでした。";

    ShipProgramKeyedWith("publisher");

    // No UpDate.sig yet.
    EXPECT_NE(Check({"--publisher-key", publisherKey}).out.find(refused), std::string::npos);
    SignWithOpenssl("publisher");
    ToolResult good = Check({"--publisher-key", publisherKey});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    ToolResult other = Check({"--publisher-key", otherKey});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.out.find(refused), std::string::npos) << other.out;

    // sign replaces a longer file whole.
    PutFile(Out("UpDate.sig"), std::string(200, 'x'));
    ToolResult signedByTool = RunPatchkit({"sign", Out(), "--key", Path("other.pem")});
    ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err;
    EXPECT_NE(Shell("openssl dgst -sha256 -verify '" + otherKey + "' -signature '" + Out("UpDate.sig") + "' '" +
                    Out("UpDate.sum") + "'").find("Verified OK"), std::string::npos);
    ShipProgramKeyedWith("other");
    EXPECT_EQ(Check({"--publisher-key", otherKey}).exitCode, 0);
    EXPECT_EQ(Check({"--publisher-key", publisherKey}).exitCode, 1);

    // A changed list keeps a signature that no longer matches what it vouches for.
    PutFile(Out("UpDate.lst"), GetFile(Out("UpDate.lst")) + "N\r\n");
    EXPECT_NE(Check({"--publisher-key", otherKey}).out.find("stop: 更新ファイル「UpDate.lst」が壊れています。"),
              std::string::npos);

    EXPECT_EQ(RunPatchkit({"sign", Out(), "--key", publisherKey}).exitCode, 1);
    EXPECT_EQ(Check({"--publisher-key", Path("publisher.pem")}).exitCode, 2);
}

// With the publisher's key, check says on the two lines before its closing text whether the
// set's Update.exe carries that key (a program without it checks no signature at all) and
// whether "UpDate.sig" verifies with it. Anything short of both fails the check.
TEST_F(DigestToolTest, CheckTellsWhetherUpdateExeCarriesTheKeyAndTheSignatureVerifies) {
    MakeKey("publisher");
    MakeKey("other");
    // The form of the key that a program cannot use: it would refuse every update set.
    std::string compressed =
        Shell("openssl ec -in '" + Path("publisher.pem") + "' -pubout -conv_form compressed -outform DER");
    ASSERT_EQ(compressed.size(), 59u);
    const struct {
        const char* why;
        std::string program;  // Update.exe; empty: none
        const char* signer;   // of "UpDate.sig"; empty: none
        const char* keyWord;
        const char* keyLine;
        const char* signatureWord;
        const char* signatureLine;
    } cases[] = {
        {"the key", ProgramCarrying(PublicDer("publisher")), "publisher", "carried", "Update.exe carries this key",
         "verifies", "UpDate.sig verifies with this key"},
        {"no key", PeProgramWithResources({{3, 1, "an icon's image"}}), "publisher", "none",
         "Update.exe carries no publisher key: it will not check the signature", "verifies",
         "UpDate.sig verifies with this key"},
        {"another key", ProgramCarrying(PublicDer("other")), "publisher", "other",
         "Update.exe carries another key: it takes only update sets signed with that one", "verifies",
         "UpDate.sig verifies with this key"},
        {"the key in compressed form", ProgramCarrying(compressed), "publisher", "unusable",
         "Update.exe carries a key that it cannot use (not an uncompressed P-256 key): it refuses every update set",
         "verifies", "UpDate.sig verifies with this key"},
        {"no Update.exe", "", "publisher", "missing", "the update set has no Update.exe", "verifies",
         "UpDate.sig verifies with this key"},
        {"not a program", "MZ, and nothing of a program", "publisher", "unreadable",
         "Update.exe cannot be read as a Windows program", "verifies", "UpDate.sig verifies with this key"},
        {"signed with another key", ProgramCarrying(PublicDer("publisher")), "other", "carried",
         "Update.exe carries this key", "does not verify", "UpDate.sig does not verify with this key"},
        {"not signed", ProgramCarrying(PublicDer("publisher")), "", "carried", "Update.exe carries this key", "missing",
         "there is no readable UpDate.sig: the update set is not signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(Out("Update.exe"));
        fs::remove(Out("UpDate.sig"));
        if (!c.program.empty()) PutFile(Out("Update.exe"), c.program);
        if (*c.signer) SignWithOpenssl(c.signer);
        bool passes = c.program == ProgramCarrying(PublicDer("publisher")) && std::string(c.signer) == "publisher";

        ToolResult checked = Check({"--publisher-key", Path("publisher-pub.pem")});
        EXPECT_EQ(checked.exitCode, passes ? 0 : 1) << checked.out;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = checked.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(checked.out.substr(at, end - at));
        ASSERT_GE(lines.size(), 3u) << checked.out;
        EXPECT_EQ(lines[lines.size() - 3], std::string("publisher key: ") + c.keyLine);
        EXPECT_EQ(lines[lines.size() - 2], std::string("signature: ") + c.signatureLine);
        // The closing text stays last: the list passes, or the keyed program stops.
        std::string closing = std::string(c.signatureWord) == "verifies" ? "result: " : "stop: 更新ファイルが発行元";
        EXPECT_EQ(lines.back().find(closing), 0u) << lines.back();

        ToolResult json = Check({"--publisher-key", Path("publisher-pub.pem"), "--json"});
        EXPECT_EQ(json.exitCode, checked.exitCode);
        std::string fields = std::string(",\n\"publisherKey\":\"") + c.keyWord + "\",\"signature\":\"" + c.signatureWord + "\"}\n";
        ASSERT_GE(json.out.size(), fields.size());
        EXPECT_EQ(json.out.substr(json.out.size() - fields.size()), fields) << json.out;
        EXPECT_NE(json.out.find(std::string("{\"line\":0,\"kind\":\"publisher key\",\"text\":\"") + c.keyLine + "\"}"),
                  std::string::npos)
            << json.out;
    }
    // The compressed form is no key that check takes; it says how to write the one it takes.
    Shell("openssl ec -in '" + Path("publisher.pem") + "' -pubout -conv_form compressed -out '" + Path("compressed.pem") + "'");
    ToolResult refused = Check({"--publisher-key", Path("compressed.pem")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("-ec_conv_form uncompressed"), std::string::npos) << refused.err;
    // Without the key, nothing is said of it.
    ToolResult plain = Check();
    EXPECT_EQ(plain.out.find("publisher key"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("signature:"), std::string::npos) << plain.out;
}

TEST_F(DigestToolTest, SignWritesBesideAndRenamesOverAndLeavesSomeoneElsesPartialAlone) {
    MakeKey("publisher");
    MakeKey("other");
    auto verifies = [&](const std::string& key) {
        return Shell("openssl dgst -sha256 -verify '" + Path(key + "-pub.pem") + "' -signature '" + Out("UpDate.sig") +
                     "' '" + Out("UpDate.sum") + "'").find("Verified OK") != std::string::npos;
    };
    ASSERT_EQ(RunPatchkit({"sign", Out(), "--key", Path("publisher.pem")}).exitCode, 0);
    EXPECT_TRUE(verifies("publisher"));
    EXPECT_FALSE(fs::exists(Out("UpDate.sig.partial")));

    std::string signature = GetFile(Out("UpDate.sig"));
    PutFile(Out("UpDate.sig.partial"), "someone else's");
    ToolResult refused = RunPatchkit({"sign", Out(), "--key", Path("other.pem")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "patchkit: refused: it exists already; nothing is replaced: UpDate.sig.partial (in " + Out() + ")\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(GetFile(Out("UpDate.sig")), signature);
    EXPECT_EQ(GetFile(Out("UpDate.sig.partial")), "someone else's");

    // Re-signing replaces the signature whole.
    fs::remove(Out("UpDate.sig.partial"));
    ToolResult resigned = RunPatchkit({"sign", Out(), "--key", Path("other.pem")});
    ASSERT_EQ(resigned.exitCode, 0) << resigned.err;
    EXPECT_TRUE(verifies("other"));
    EXPECT_EQ(Check({"--publisher-key", Path("publisher-pub.pem")}).exitCode, 1);
    EXPECT_FALSE(fs::exists(Out("UpDate.sig.partial")));
    ShipProgramKeyedWith("other");
    EXPECT_EQ(Check({"--publisher-key", Path("other-pub.pem")}).exitCode, 0);
}

// keygen writes the files that openssl writes for the key (compared with openssl's own writing of
// it), the private one its owner's alone, and the key signs, by patchkit and by openssl, as the
// keyed Update.exe checks it. (Its refusals: HostileTest.)
TEST_F(DigestToolTest, KeygenWritesTheFilesOpensslWritesForTheKey) {
    ToolResult made = RunPatchkit({"keygen", Path("made.pem"), Path("made-pub.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "wrote the private key to " + Path("made.pem") + " (keep it secret) and the public key to " +
                            Path("made-pub.pem") + "\n");
    EXPECT_EQ(GetFile(Path("made.pem")), Shell("openssl ec -in '" + Path("made.pem") + "'"));
    EXPECT_EQ(GetFile(Path("made-pub.pem")), Shell("openssl pkey -in '" + Path("made.pem") + "' -pubout"));
    EXPECT_NE(Shell("openssl asn1parse -in '" + Path("made.pem") + "'").find(":prime256v1"), std::string::npos);
    EXPECT_EQ(fs::status(Path("made.pem")).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(RunPatchkit({"sign", Out(), "--key", Path("made.pem")}).exitCode, 0);
    ShipProgramKeyedWith("made");
    ToolResult checked = Check({"--publisher-key", Path("made-pub.pem")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    SignWithOpenssl("made");
    EXPECT_EQ(Check({"--publisher-key", Path("made-pub.pem")}).exitCode, 0);
}

// Files of more than one chunk are hashed as they are written, in pieces: the digests must be
// those of the whole files, whichever chunk the difference lies in.
TEST_F(DigestToolTest, DigestsOfLargeFilesAreThoseOfTheWholeFiles) {
    std::string bytes(1536 << 10, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    std::string later = bytes;
    later[(1 << 20) + 12345] ^= 1;  // in the second chunk
    PutFile(Path("big/old/later.bin"), bytes);
    PutFile(Path("big/new/later.bin"), later);
    PutFile(Path("big/old/grown.bin"), bytes);
    PutFile(Path("big/new/grown.bin"), bytes + "more");
    PutFile(Path("big/new/fresh.bin"), later + later);
    std::string set = Path("big/patch");
    ToolResult made = RunPatchkit({"make", Path("big/old"), Path("big/new"), set});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto line = [&](const std::string& name) {
        std::string hex = Shell("sha256sum '" + set + "/" + name + "'").substr(0, 64);
        return hex + " " + std::to_string(fs::file_size(set + "/" + name)) + " " + name + "\r\n";
    };
    EXPECT_EQ(GetFile(set + "/UpDate.lst"), "C\tfresh.bin\r\nR\tgrown.bin\r\nR\tlater.bin\r\n");
    EXPECT_EQ(GetFile(set + "/later.bin"), later);
    EXPECT_EQ(GetFile(set + "/UpDate.sum"), "UpDate.sum 2 SHA-256\r\n" + kProductLine + line("UpDate.lst") +
                                                line("fresh.bin") + line("grown.bin") + line("later.bin") +
                                                "guard - - " + line("fresh.bin") + GuardOf(bytes, bytes + "more", "grown.bin") +
                                                GuardOf(bytes, later, "later.bin"));
}

}  // namespace
