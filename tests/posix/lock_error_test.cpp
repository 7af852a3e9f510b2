// Only a lock that another description holds is a sharing violation worth waiting out.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/brief_lock.h"
#include "platform/errno_posix.h"
#include "platform/last_error.h"

namespace {

TEST(LockErrorTest, OnlyHeldLocksAreWaitedOut) {
    struct Case {
        int err;
        uint32_t code;
        int attempts;  // at least
    };
    g_nBriefLockWaitMs = 200;
    // The callback fails on every call, so the loop ends by the error's meaning or by the wait
    // running out. EAGAIN must be tried at least twice within the 200 ms set above; ENOLCK must
    // stop after the first try.
    for (const Case& c : {Case{EAGAIN, ERROR_SHARING_VIOLATION, 2}, Case{ENOLCK, ERROR_SHARING_BUFFER_EXCEEDED, 1}}) {
        int attempts = 0;
        bool opened = OpenWaitingOutBriefLocks([&] {
            ++attempts;
            SetLastErrorFromErrno(c.err);
            return false;
        });
        EXPECT_FALSE(opened);
        // The last attempt's error has to survive the waiting, since the caller reads it
        // afterwards.
        EXPECT_EQ(GetLastSystemError(), c.code) << c.err;
        if (c.attempts == 1) {
            EXPECT_EQ(attempts, 1) << "fails at once";
        } else {
            EXPECT_GE(attempts, c.attempts) << "waited out";
        }
    }
}

}  // namespace
