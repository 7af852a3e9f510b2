#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "tests/support/scripted_host.h"
#include "tests/support/test_files.h"

// A loose file's content, open for reading, for a pack write of a test: it must stay open until
// the write is committed.
struct LooseContent {
    CFileHandle file;
    ContentRef content;
    explicit LooseContent(const std::string& path) { OpenContent(path.c_str(), file, &content); }
};

// An install folder and a patch folder (the current folder while the test runs), with the run
// state of a fresh program.
class RunFixture : public ::testing::Test {
protected:
    TempDir root;
    std::string install;  // the install folder text, ending in the separator
    std::string patch;
    ScriptedHost host{""};

    void SetUp() override;
    void TearDown() override;

    std::string Installed(const std::string& name) const { return root.Path("install/" + name); }
    std::string Patched(const std::string& name) const { return root.Path("patch/" + name); }
    void WriteList(const std::string& text) { WriteFileBytes(Patched("UpDate.lst"), ToBytes(text)); }
    void Install(const std::string& name, const std::string& content) {
        WriteFileBytes(Installed(name), ToBytes(content));
    }
    void Patch(const std::string& name, const std::string& content) { WriteFileBytes(Patched(name), ToBytes(content)); }
    std::string InstalledText(const std::string& name) {
        Bytes b = ReadFileBytes(Installed(name));
        return std::string(b.begin(), b.end());
    }

    // Makes pass 4 meet target, a destination that the check before the first write has passed,
    // held by another program: the list must end with kGateEntry. The check asks about the gate
    // (held for reading until then; its prompt takes the first answer, Retry, queued here), and
    // at that prompt, which is never held (ScriptedHost::HoldMessages), the gate is let go and
    // target taken for writing. Later messages go to then.
    // Closing the returned handle lets target go.
    static constexpr const char* kGateEntry = "R\tgate.txt\n";
    std::shared_ptr<CFileHandle> HoldInPassFour(const std::string& target, ScriptedHost& on,
                                                std::function<void(const ScriptedHost::Message&)> then = nullptr);

    // An empty install folder and an empty patch folder (the current folder: it stays), for a
    // test's next case.
    void EmptyFolders();

    // Every file below the install folder by its name, with its bytes.
    std::map<std::string, std::string> InstallSnapshot();
    // "UpDate.sum", format 1, of these files of the patch folder (names relative to it, as the
    // list spells them), hashed by the platform's SHA-256.
    std::string SumOfPatched(const std::vector<std::string>& names);

    // Runs the worker on this thread; returns its exit code.
    uint32_t RunWorker();
    // Messages as "caption|text".
    std::vector<std::string> Boxes();

private:
    std::string m_savedDir;
};

// Texts of the run as the program shows them.
extern const char kEndChanged[];
extern const char kEndUpToDate[];
extern const char kEndCaption[];
extern const char kStopCaption[];
extern const char kStopList[];
extern const char kStopSource[];
extern const char kStopDestination[];
extern const char kStopDamaged[];
extern const char kStopUser[];
extern const char kStopCancelled[];
