// A FIFO where the run expects a file (a source of the set, a destination) is no file: it is
// never waited on, and the run stops as for a file that does not open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/run_control.h"
#include "fileio/file_handle.h"
#include "platform/last_error.h"
#include "tests/support/run_fixture.h"

namespace {

class SpecialFileTest : public RunFixture {
protected:
    void TearDown() override {
        alarm(0);
        RunFixture::TearDown();
    }
};

TEST_F(SpecialFileTest, AFifoIsNoFileAndNothingWaitsOnIt) {
    // A wait on a FIFO would hang the test: the alarm ends it instead.
    alarm(60);
    std::string fifo = root.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    CFileHandle h;
    SetLastSystemError(0);
    EXPECT_FALSE(h.OpenRead(fifo.c_str()));
    EXPECT_EQ(GetLastSystemError(), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(h.OpenWrite(fifo.c_str()));

    const struct {
        const char* why;
        bool sourceIsFifo;
        const char* stop;
    } cases[] = {
        {"a source of the set, asked about in pass 1", true, kStopCancelled},
        {"a destination, asked about before the first write", false, kStopCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        unlink(Patched("a.txt").c_str());
        unlink(Installed("a.txt").c_str());
        if (c.sourceIsFifo) {
            ASSERT_EQ(mkfifo(Patched("a.txt").c_str(), 0644), 0);
            Install("a.txt", "old");
        } else {
            Patch("a.txt", "new");
            ASSERT_EQ(mkfifo(Installed("a.txt").c_str(), 0644), 0);
        }
        WriteList("R\ta.txt\n");
        ScriptedHost fresh(install);
        for (int i = 0; i < 4; ++i) fresh.Answer(IDCANCEL);
        g_pRunHost = &fresh;
        EXPECT_EQ(RunWorker(), 0u);
        ASSERT_EQ(fresh.Messages().size(), 2u);
        EXPECT_EQ(fresh.Messages().front().caption, "Copy File Access Error");
        EXPECT_EQ(fresh.Messages().back().text, c.stop);
        if (c.sourceIsFifo) {
            EXPECT_EQ(InstalledText("a.txt"), "old");
        }
    }
}

}  // namespace
