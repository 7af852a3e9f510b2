#pragma once
// The frame of the crash tests: an update run as a new program run (every prompt cancelled),
// and the same run cut after each of its writes through the POSIX layer's disk seam, also
// inside the write at the cut.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/run_control.h"
#include "platform/disk_cut_posix.h"
#include "tests/support/run_fixture.h"

// Contents longer than a sector, so that a write can tear inside them.
inline std::string Content(const std::string& tag, size_t size) {
    std::string content;
    while (content.size() < size) content += tag + ";";
    content.resize(size);
    return content;
}

class DiskCutFixture : public RunFixture {
protected:
    void Put(const std::string& path, const std::string& text) { WriteFileBytes(path, ToBytes(text)); }
    std::string Text(const std::string& path) {
        Bytes b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }

    std::string lastMessage;  // the first message of the last run
    uint32_t Run() {
        ScriptedHost run(install);
        for (int i = 0; i < 8; ++i) run.Answer(IDCANCEL);
        g_pRunHost = &run;
        g_nUpdatedCount = 0;
        uint32_t result = RunWorker();
        g_pRunHost = &host;
        lastMessage = run.Messages().empty() ? "" : run.Messages().front().text;
        return result;
    }

    // One run cut after k writes for every k below writes (those of a whole run): the write at
    // the cut dropped, then landing up to each of its first `tears` sector boundaries, and with
    // tails also landing only after each of them. lay makes the folders afresh before each cut
    // run; check then looks at what the cut left and reruns, told the cut's name; the cuts end
    // at the first failure. The number of cut runs that tore a write inside.
    int ForEachCut(int64_t writes, int tears, bool tails, const std::function<void()>& lay,
                   const std::function<void(const std::string& cut)>& check) {
        int tornRuns = 0;
        for (int64_t k = 0; k < writes; ++k) {
            for (bool tail : {false, true}) {
                if (tail && !tails) break;
                for (int boundary = tail ? 0 : -1; boundary < tears; ++boundary) {
                    std::string cut = "cut after " + std::to_string(k) + " writes, tear " + std::to_string(boundary) +
                                      (tail ? " (tail lands)" : "");
                    lay();
                    g_diskCut = DiskCut();
                    g_diskCut.writesBeforeCut = k;
                    g_diskCut.tearAtBoundary = boundary;
                    g_diskCut.tailLands = tail;
                    Run();
                    bool torn = g_diskCut.torn;
                    g_diskCut = DiskCut();
                    // The write at the cut has no further boundary.
                    if (boundary >= 0 && !torn) break;
                    tornRuns += torn;
                    check(cut);
                    if (::testing::Test::HasFailure()) return tornRuns;
                }
            }
        }
        return tornRuns;
    }

    void TearDown() override {
        g_diskCut = DiskCut();
        RunFixture::TearDown();
    }
};
