// A blocking caller's wait on an attempt: the bound covers the whole attempt, so a peer that
// keeps it moving ends it as one that never answers does (a bound that each answered wait
// restarted would never end the first case).
#include "network/ConnectAttempt.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace varno_nkt;

namespace {

// Waits for input on one end of a socket pair; with a byte left unread there, every wait is
// answered at once, as a front that trickles its answer answers each one.
class CFakeAttempt : public CConnectAttempt {
public:
    CFakeAttempt(int socket, int finishAt) : m_socket(socket), m_finishAt(finishAt) {}

    EWait Step() override {
        if (IsFinished()) {
            return FINISHED;
        }
        if (++steps == m_finishAt) {
            Fail("done", nullptr, std::string());
            return FINISHED;
        }
        return WAIT_READ;
    }
    int GetSocket() const override { return m_socket; }

    int steps = 0;
    bool timedOut = false;

protected:
    void OnTimeOut() override {
        timedOut = true;
        Fail("timed out", nullptr, std::string());
    }

private:
    int m_socket;
    int m_finishAt;
};

TEST(RunAttempt, EndsAtItsBoundFromTheStartWhateverTheSocketDoes) {
    struct TCase {
        const char* name;
        bool ready;
        int finishAt; // 0: never finishes by itself
        bool timedOut;
    };
    const TCase cases[] = {
        {"every wait answered, never done", true, 0, true},
        {"no wait answered", false, 0, true},
        {"done after some steps", true, 3, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (c.ready) {
            ASSERT_EQ(write(pair[1], "x", 1), 1);
        }
        CFakeAttempt attempt(pair[0], c.finishAt);
        EXPECT_EQ(RunAttempt(&attempt, 200), nullptr);
        EXPECT_EQ(attempt.timedOut, c.timedOut);
        EXPECT_STREQ(attempt.GetLastError(), c.timedOut ? "timed out" : "done");
        EXPECT_TRUE(attempt.IsFinished());
        close(pair[0]);
        close(pair[1]);
    }
}

} // namespace
