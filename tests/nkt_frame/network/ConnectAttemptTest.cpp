// An attempt as its stages in order; a blocking caller's wait on it, whose bound covers the whole
// attempt, so that a peer that keeps it moving ends it as one that never answers does (a bound
// that each answered wait restarted would never end the first case); and an attempt watched on
// the connect thread's loop.
#include "event/ConnectReactor.h"
#include "event/SelectReactor.h"
#include "network/AttemptHandler.h"
#include "network/ConnectAttempt.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// A stage that plays a script of steps on a socket of its own, and notes what it was given.
class CScriptedStage : public CAttemptStage {
public:
    CScriptedStage(int socket, std::vector<EStep> steps, const char* name)
        : m_socket(socket), m_steps(std::move(steps)), m_name(name) {}

    EStep Begin(int socket) override {
        begun = true;
        given = socket;
        return Next();
    }
    EStep Step() override {
        ++steps;
        return Next();
    }
    int GetSocket() const override { return m_socket; }
    int HandOn() override { return m_socket; }
    CChannel* Finish() override {
        Fail(m_name, nullptr, "finished");
        return nullptr;
    }
    void TimeOut() override {
        timedOut = true;
        Fail(m_name, nullptr, "timed out");
    }

    bool begun = false;
    int given = -2;
    int steps = 0;
    bool timedOut = false;

private:
    // The script's last step repeats.
    EStep Next() {
        EStep step = m_steps[std::min(m_next, m_steps.size() - 1)];
        m_next++;
        if (step == FAILED) {
            Fail(m_name, nullptr, "failed");
        }
        return step;
    }

    int m_socket;
    std::vector<EStep> m_steps;
    const char* m_name;
    size_t m_next = 0;
};

// Two scripted stages as one attempt; the stages stay the attempt's.
struct TTwoStages {
    CScriptedStage* first;
    CScriptedStage* second;
    std::unique_ptr<CConnectAttempt> attempt;

    TTwoStages(std::vector<CAttemptStage::EStep> a, std::vector<CAttemptStage::EStep> b) {
        std::vector<std::unique_ptr<CAttemptStage>> stages;
        stages.push_back(std::make_unique<CScriptedStage>(10, std::move(a), "first"));
        stages.push_back(std::make_unique<CScriptedStage>(20, std::move(b), "second"));
        first = static_cast<CScriptedStage*>(stages[0].get());
        second = static_cast<CScriptedStage*>(stages[1].get());
        attempt = std::make_unique<CConnectAttempt>(std::move(stages));
    }
};

using S = CAttemptStage;

// An attempt is its stages in order: each begins with the socket the one before handed on, as
// soon as that one is done, and the stage under way is the one watched, given up and told.
TEST(ConnectAttempt, RunsItsStagesInOrderAndTellsTheOneUnderWay) {
    struct TCase {
        const char* name;
        std::vector<S::EStep> first;
        std::vector<S::EStep> second;
        int steps;   // steps taken after the first; -1: not even the first
        bool giveUp; // then given up
        bool secondBegun;
        int socket; // watched once those steps are taken; -1: finished
        const char* told;
        const char* reason;
    };
    // clang-format off
    const TCase cases[] = {
        {"first waits",
         {S::WANT_WRITE}, {S::DONE}, 0, false, false, 10, nullptr, ""},
        {"first done at once, second waits",
         {S::DONE}, {S::WANT_READ}, 0, false, true, 20, nullptr, ""},
        {"first done after a wait",
         {S::WANT_WRITE, S::DONE}, {S::WANT_READ}, 1, false, true, 20, nullptr, ""},
        {"first fails",
         {S::WANT_WRITE, S::FAILED}, {S::DONE}, 1, false, false, -1, "first", "failed"},
        {"second fails",
         {S::DONE}, {S::WANT_READ, S::FAILED}, 1, false, true, -1, "second", "failed"},
        {"last makes no channel",
         {S::DONE}, {S::DONE}, 0, false, true, -1, "second", "finished"},
        {"given up in the first",
         {S::WANT_WRITE}, {S::DONE}, 2, true, false, -1, "first", "timed out"},
        {"given up in the second",
         {S::DONE}, {S::WANT_READ}, 2, true, true, -1, "second", "timed out"},
        {"given up before the first step",
         {S::DONE}, {S::DONE}, -1, true, false, -1, "first", "timed out"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTwoStages two(c.first, c.second);
        for (int i = 0; i <= c.steps; i++) {
            two.attempt->Step();
        }
        if (c.giveUp) {
            two.attempt->GiveUp();
        }
        EXPECT_EQ(two.second->begun, c.secondBegun);
        if (c.secondBegun) {
            EXPECT_EQ(two.second->given, 10);
        }
        EXPECT_EQ(two.first->given, c.steps < 0 ? -2 : -1);
        EXPECT_EQ(two.attempt->GetSocket(), c.socket);
        EXPECT_EQ(two.attempt->IsFinished(), c.socket < 0);
        EXPECT_EQ(two.first->timedOut, c.giveUp && !c.secondBegun);
        EXPECT_EQ(two.second->timedOut, c.giveUp && c.secondBegun);
        if (c.told != nullptr) {
            EXPECT_STREQ(two.attempt->GetLastError(), c.told);
            EXPECT_EQ(two.attempt->GetFailure().reason, c.reason);
        }
        EXPECT_EQ(two.attempt->TakeChannel(), nullptr);
    }
}

// Waits for input on one end of a socket pair; with a byte left unread there, every wait is
// answered at once, as a front that trickles its answer answers each one.
class CFakeStage : public CAttemptStage {
public:
    CFakeStage(int socket, int finishAt, bool* timedOut)
        : m_socket(socket), m_finishAt(finishAt), m_timedOut(timedOut) {}

    EStep Begin(int) override { return Step(); }
    EStep Step() override {
        if (++m_steps == m_finishAt) {
            return Fail("done", nullptr, std::string());
        }
        return WANT_READ;
    }
    int GetSocket() const override { return m_socket; }
    CChannel* Finish() override { return nullptr; }
    void TimeOut() override {
        *m_timedOut = true;
        Fail("timed out", nullptr, std::string());
    }

private:
    int m_socket;
    int m_finishAt;
    bool* m_timedOut;
    int m_steps = 0;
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
        bool timedOut = false;
        std::vector<std::unique_ptr<CAttemptStage>> stages;
        stages.push_back(std::make_unique<CFakeStage>(pair[0], c.finishAt, &timedOut));
        CConnectAttempt attempt(std::move(stages));
        EXPECT_EQ(RunAttempt(&attempt, 200), nullptr);
        EXPECT_EQ(timedOut, c.timedOut);
        EXPECT_STREQ(attempt.GetLastError(), c.timedOut ? "timed out" : "done");
        EXPECT_TRUE(attempt.IsFinished());
        close(pair[0]);
        close(pair[1]);
    }
}

// Serves "zero://": an attempt of one stage that waits to read descriptor 0 and ends with the
// byte it read there.
class CZeroFactory : public CNetworkFactory {
public:
    class CStage : public CAttemptStage {
    public:
        EStep Begin(int) override { return WANT_READ; }
        EStep Step() override {
            char byte = 0;
            return Fail("read", nullptr, read(0, &byte, 1) == 1 ? std::string(1, byte) : "");
        }
        int GetSocket() const override { return 0; }
        CChannel* Finish() override { return nullptr; }
        void TimeOut() override { Fail("timed out", nullptr, std::string()); }
    };

    CConnectAttempt* Begin(CServiceName* serviceName) override {
        if (!Serves(serviceName, "zero")) {
            return CNetworkFactory::Begin(serviceName);
        }
        std::vector<std::unique_ptr<CAttemptStage>> stages;
        stages.push_back(std::make_unique<CStage>());
        return new CConnectAttempt(std::move(stages));
    }
};

struct TNotingOwner : CAttemptHandler::COwner {
    void OnAttemptEnded(CAttemptHandler* handler) override {
        ended = true;
        reason = handler->GetFailure().reason;
    }
    bool ended = false;
    std::string reason;
};

// A process that closed its standard input gets descriptor 0 for its next socket: an attempt on
// it is watched like one on any other descriptor.
TEST(AttemptHandler, AnAttemptOnDescriptorZeroMovesOnWhenItIsReady) {
    auto r = korv_test::RunInChild([] {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
            dup2(pair[0], 0) != 0) {
            return;
        }
        static CZeroFactory factory;
        factory.Register();
        CConnectReactor connect; // never started: the test turns its loop
        TNotingOwner owner;
        CServiceName name("zero://127.0.0.1:1", true);
        CAttemptHandler handler(&connect, &owner, name, 1);
        handler.Start();
        connect.GetReactor()->DispatchIOs();
        const bool endedEarly = owner.ended;
        if (write(pair[1], "z", 1) != 1) {
            return;
        }
        connect.GetReactor()->DispatchIOs();
        printf("early=%d ended=%d reason=%s\n", endedEarly ? 1 : 0, owner.ended ? 1 : 0,
               owner.reason.c_str());
    });
    EXPECT_EQ(r.exitCode, 0);
    // The loop's own closing line follows.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "early=0 ended=1 reason=z\n") << r.out;
}

} // namespace
