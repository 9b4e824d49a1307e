// Fronts that stall a connect (a TLS front that never answers, a SYN that is dropped, a TLS
// record that comes a byte at a time) beside healthy TCP and TLS fronts, all through the shared
// connect thread: the healthy connect while the stall goes on, the stalled attempt ends at its
// one bound, however it moves meanwhile, and its factory goes on to its next front.
#include "event/ConnectReactor.h"
#include "event/EventHandler.h"
#include "integration/network/SessionKit.h"
#include "network/ConnecterManager.h"
#include "network/ServerBase.h"
#include "network/SessionFactory.h"
#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "support/HeldTlsFront.h"
#include "support/LoopbackPorts.h"
#include "support/OutputText.h"
#include "support/ReportCapture.h"
#include "support/ShowOnFailure.h"
#include "support/StallingFronts.h"
#include "support/StdoutCapture.h"
#include "support/TestPki.h"
#include "support/TlsFront.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace varno_nkt;
using namespace korv_test;

namespace {

CTestPki& Pki() {
    static CTestPki* pki = new CTestPki;
    return *pki;
}

// The process's clients trust the test authority; read when the first TLS client is made.
bool TrustTestAuthority() {
    return Pki().IsReady() && setenv(TSslVariables::CA_FILE, Pki().Path("ca.pem").c_str(), 1) == 0;
}

CReactor* ConnectLoop() {
    return CConnectReactor::GetInstance()->GetReactor();
}

// Once the connect thread has served everything sent to it before the call.
bool ConnectThreadBarrier() {
    struct CMark : CEventHandler {
        using CEventHandler::CEventHandler;
        int HandleEvent(int, uint32_t, void*) override { return 1; }
        // It holds no timer, descriptor or queued event, and must not touch the loop's lists
        // from this thread while the loop sets timers of its attempts.
        ~CMark() override { m_pReactor = nullptr; }
    } mark(ConnectLoop());
    return mark.SendEvent(0, 0, nullptr) == 1;
}

// Moves the process clock on, and returns once the connect thread has served the timers due by
// then.
bool AdvanceConnectThread(int64_t ms) {
    const uint32_t want = static_cast<uint32_t>(Advance(ms));
    return WaitFor([want] { return ConnectLoop()->GetClock() == want; }) && ConnectThreadBarrier();
}

std::string PortOf(const std::string& location) {
    return location.substr(location.rfind(':') + 1);
}

// The reports of finished attempts on the location's port.
std::vector<std::string> Tried(CReportCapture& reports, const std::string& location) {
    const std::string prefix = "Connect 5 Connect to 127.0.0.1:" + PortOf(location);
    std::vector<std::string> tried;
    for (const std::string& line : reports.Starting(prefix)) {
        if (line.size() == prefix.size() || line[prefix.size()] == ' ') {
            tried.push_back(line);
        }
    }
    return tried;
}

std::vector<std::string> FailureLines(const std::string& out) {
    return LinesStartingWith(out, {"connect to front ", "TLS handshake with "});
}

// One kind of stall: its front, and once the attempt on it is under way.
struct TStall {
    const char* name;
    std::function<std::string()> start;
    std::function<bool()> underWay;
    // The attempt moves on meanwhile, where the front makes it.
    std::function<bool()> progress;
    const char* lineFormat;
};

class StalledFront : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ProcessClock();
        ASSERT_TRUE(TrustTestAuthority());
    }

    TStall Stall(const std::string& kind) {
        const char* tlsTimeout = "TLS handshake with front %s failed: Can not connect to SSL "
                                 "server due to timeout";
        if (kind == "silent TLS") {
            return {"silent TLS", [this] { return silent.Location(); },
                    [this] { return silent.Accept(5000) >= 0; }, [] { return true; }, tlsTimeout};
        }
        if (kind == "dropped SYN") {
            return {"dropped SYN", [this] { return dropping.Location(); },
                    [this] { return dropping.IsFull(); }, [] { return true; },
                    "connect to front %s failed: Connection timed out"};
        }
        return {"trickling TLS", [this] { return trickling.Location(); },
                [this] { return WaitFor([this] { return trickling.Sent() >= 2; }); },
                [this] {
                    const int sent = trickling.Sent();
                    return WaitFor([this, sent] { return trickling.Sent() > sent + 1; });
                },
                tlsTimeout};
    }

    static std::string Line(const char* format, const std::string& location) {
        char line[256];
        snprintf(line, sizeof line, format, location.c_str());
        return line;
    }

    CSilentFront silent;
    CFullBacklogListener dropping;
    CTricklingFront trickling{20};
};

// Both kinds of healthy factory connect while the stall goes on. The stalled attempt is given up
// at five seconds from its start and not a moment before, though its front keeps it busy, is told
// once, and its factory reaches its next front.
TEST_P(StalledFront, HoldsUpNoOtherFactoryAndEndsAtItsBoundForTheNextFront) {
    CReportCapture reports;
    CStdoutCapture capture;
    CShowOnFailure show(&capture);
    CReactorRunner runner;
    const TStall stall = Stall(GetParam());
    const std::string stalledAt = stall.start();
    CLoopbackAcceptor next;
    CLoopbackAcceptor tcpFront;
    CTlsFront tlsFront(Pki());
    auto stalled = std::make_unique<CCountingFactory>(runner.Reactor());
    auto tcp = std::make_unique<CCountingFactory>(runner.Reactor());
    auto tls = std::make_unique<CCountingFactory>(runner.Reactor());
    stalled->RegisterFront(stalledAt.c_str(), 0);
    stalled->RegisterFront(next.Location().c_str(), 0);
    tcp->RegisterFront(tcpFront.Location().c_str(), 0);
    tls->RegisterFront(tlsFront.Location().c_str(), 0);
    struct CRelease {
        CReactorRunner& runner;
        std::vector<std::unique_ptr<CCountingFactory>*> factories;
        ~CRelease() {
            runner.Run([this] {
                for (auto* factory : factories) {
                    factory->reset();
                }
            });
        }
    } release{runner, {&stalled, &tcp, &tls}};

    stalled->Start();
    ASSERT_TRUE(runner.Barrier());
    ASSERT_TRUE(ConnectThreadBarrier());
    ASSERT_TRUE(stall.underWay());
    tcp->Start();
    tls->Start();
    ASSERT_TRUE(WaitFor([&] { return tcp->connected == 1 && tls->connected == 1; }));
    EXPECT_TRUE(Tried(reports, stalledAt).empty());

    ASSERT_TRUE(AdvanceConnectThread(CConnectAttempt::TIMEOUT_MS / 2));
    ASSERT_TRUE(stall.progress());
    ASSERT_TRUE(AdvanceConnectThread(CConnectAttempt::TIMEOUT_MS / 2 - 1));
    EXPECT_TRUE(Tried(reports, stalledAt).empty());
    EXPECT_EQ(stalled->connected, 0);

    ASSERT_TRUE(AdvanceConnectThread(1));
    EXPECT_EQ(
        Tried(reports, stalledAt),
        std::vector<std::string>{"Connect 5 Connect to 127.0.0.1:" + PortOf(stalledAt) + " Error"});
    EXPECT_GE(next.Accept(5000), 0);
    EXPECT_TRUE(WaitFor([&] { return stalled->connected == 1; }));
    EXPECT_EQ(FailureLines(capture.Finish()),
              std::vector<std::string>{Line(stall.lineFormat, stalledAt)});
}

INSTANTIATE_TEST_SUITE_P(EachKind, StalledFront,
                         ::testing::Values("silent TLS", "dropped SYN", "trickling TLS"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c != '\0'; c++) {
                                 if (*c != ' ') {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// Released while its handshake waits: the attempt is closed at once, without its time being
// over, and never told.
TEST(StalledFrontRelease, AFactoryReleasedMidHandshakeHasItsAttemptClosedAtOnce) {
    ProcessClock();
    ASSERT_TRUE(TrustTestAuthority());
    CReportCapture reports;
    CReactorRunner runner;
    CSilentFront silent;
    CTlsFront tlsFront(Pki());
    auto released = std::make_unique<CCountingFactory>(runner.Reactor());
    auto healthy = std::make_unique<CCountingFactory>(runner.Reactor());
    released->RegisterFront(silent.Location().c_str(), 0);
    healthy->RegisterFront(tlsFront.Location().c_str(), 0);
    released->Start();
    const int accepted = silent.Accept(5000);
    ASSERT_GE(accepted, 0);
    runner.Run([&released] { released.reset(); });
    EXPECT_TRUE(CSilentFront::EndedByClient(accepted, 2000));
    healthy->Start();
    EXPECT_TRUE(WaitFor([&] { return healthy->connected == 1; }));
    ASSERT_TRUE(ConnectThreadBarrier());
    EXPECT_TRUE(Tried(reports, silent.Location()).empty());
    runner.Run([&healthy] { healthy.reset(); });
}

// A hundred stalled attempts of every kind under way side by side, more than 64 of them waiting to
// read: healthy TCP and TLS factories started after them connect while the clock stands still, so
// while none of the stalled has been given up; then each stalled one is given up at its bound. The
// TLS front answers only once the connect thread has gone back to its wait after sending the
// hello, so that the handshake goes on only when the loop watches it beside all the others.
TEST(StalledFrontCrowd, AHundredStalledAttemptsHoldUpNoHealthyOne) {
    constexpr int kStalled = 100;
    ProcessClock();
    ASSERT_TRUE(TrustTestAuthority());
    CReportCapture reports;
    CReactorRunner runner;
    CSilentFront silent;
    CFullBacklogListener dropping;
    CTricklingFront trickling(20);
    ASSERT_TRUE(dropping.IsFull());
    const std::string stalls[] = {silent.Location(), dropping.Location(), trickling.Location()};
    CLoopbackAcceptor tcpFront;
    CHeldTlsFront tlsFront(Pki());
    ASSERT_TRUE(tlsFront.IsReady());
    std::vector<std::unique_ptr<CCountingFactory>> factories;
    for (int i = 0; i < kStalled; i++) {
        factories.push_back(std::make_unique<CCountingFactory>(runner.Reactor()));
        factories.back()->RegisterFront(stalls[i % 3].c_str(), 0);
    }
    auto tcp = std::make_unique<CCountingFactory>(runner.Reactor());
    auto tls = std::make_unique<CCountingFactory>(runner.Reactor());
    tcp->RegisterFront(tcpFront.Location().c_str(), 0);
    tls->RegisterFront(tlsFront.Location().c_str(), 0);
    CCountingFactory* healthy[] = {tcp.get(), tls.get()};
    factories.push_back(std::move(tcp));
    factories.push_back(std::move(tls));
    struct CRelease {
        CReactorRunner& runner;
        std::vector<std::unique_ptr<CCountingFactory>>& factories;
        ~CRelease() {
            runner.Run([this] { factories.clear(); });
        }
    } release{runner, factories};

    for (int i = 0; i < kStalled; i++) {
        factories[i]->Start();
    }
    for (int i = 0; i < (kStalled + 2) / 3; i++) {
        ASSERT_GE(silent.Accept(5000), 0) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return trickling.Accepted() == kStalled / 3; }));
    ASSERT_TRUE(runner.Barrier());
    ASSERT_TRUE(ConnectThreadBarrier());
    for (CCountingFactory* factory : healthy) {
        factory->Start();
    }
    ASSERT_TRUE(tlsFront.WaitHello(10000));
    ASSERT_TRUE(ConnectThreadBarrier());
    tlsFront.Answer();
    EXPECT_TRUE(WaitFor([&] { return healthy[0]->connected == 1 && healthy[1]->connected == 1; }));
    for (const std::string& stall : stalls) {
        EXPECT_TRUE(Tried(reports, stall).empty()) << stall;
    }

    ASSERT_TRUE(AdvanceConnectThread(CConnectAttempt::TIMEOUT_MS));
    size_t tried = 0;
    for (const std::string& stall : stalls) {
        tried += Tried(reports, stall).size();
    }
    EXPECT_EQ(tried, size_t(kStalled));
}

} // namespace
