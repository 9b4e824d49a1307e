// The line a user sees for a front that cannot be reached: once per front and reason over any
// number of passes, again only after the front has connected in between.
#include "event/ConnectReactor.h"
#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "integration/network/SessionKit.h"
#include "network/SessionFactory.h"
#include "support/LoopbackPorts.h"
#include "support/OutputText.h"
#include "support/ReportCapture.h"
#include "support/ShowOnFailure.h"
#include "support/StdoutCapture.h"
#include "support/UdpPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace varno_nkt;
using namespace korv_test;

namespace {

// One loopback port that refuses connections or accepts them, as the test switches it.
class CSwitchableFront {
public:
    CSwitchableFront() { Bind(); }
    ~CSwitchableFront() { CloseAll(); }
    CSwitchableFront(const CSwitchableFront&) = delete;
    CSwitchableFront& operator=(const CSwitchableFront&) = delete;

    std::string Location() const { return LoopbackLocation(m_port); }
    bool Listen() { return listen(m_fd, 4) == 0; }
    int Accept(int ms) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) {
            return -1;
        }
        m_accepted = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_accepted;
    }
    void Drop() { Close(&m_accepted); }
    // Stops listening, keeping the port.
    bool Refuse() {
        Close(&m_fd);
        return Bind();
    }

private:
    bool Bind() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        return true;
    }
    static void Close(int* fd) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    void CloseAll() {
        Close(&m_accepted);
        Close(&m_fd);
    }
    int m_fd = -1;
    int m_accepted = -1;
    int m_port = 0;
};

// Once the connect thread has finished the attempt it is on, and the factory's thread has taken
// what that attempt left for it.
bool AttemptHandedOver(CReactorRunner& factoryThread) {
    struct CMark : CEventHandler {
        using CEventHandler::CEventHandler;
        int HandleEvent(int, uint32_t, void*) override { return 1; }
        // It holds no timer, descriptor or queued event, and must not touch the loop's lists
        // from this thread while the loop sets timers of its attempts.
        ~CMark() override { m_pReactor = nullptr; }
    } mark(CConnectReactor::GetInstance()->GetReactor());
    return mark.SendEvent(0, 0, nullptr) == 1 && factoryThread.Barrier();
}

std::vector<std::string> FailureLines(const std::string& out) {
    return LinesStartingWith(out, {"connect to front ", "front address ", "udp bind fail"});
}

TEST(ConnectFailureLine, EachFrontAndReasonIsToldOnceUntilTheFrontConnects) {
    ProcessClock();
    CReportCapture reports;
    CStdoutCapture capture;
    CShowOnFailure show(&capture);
    CReactorRunner runner;
    CSwitchableFront front;
    const std::string named = "tcp://localhost:17001";
    auto factory = std::make_unique<CCountingFactory>(runner.Reactor());
    factory->RegisterFront(front.Location().c_str(), 0);
    factory->RegisterFront(named.c_str(), 0);
    auto failedAttempts = [&reports] { return reports.Starting("Connect 5 Connect to ").size(); };
    // The report of an attempt comes before its hand-over, which arms the reconnect timer: the
    // clock moves on only once that is done, or the timer would be set from the moved clock.
    auto failedAt = [&](size_t attempts) {
        return WaitFor([&] { return failedAttempts() >= attempts; }) && AttemptHandedOver(runner);
    };
    auto nextPass = [&](size_t attempts) {
        return runner.SettleAt(Advance(CSessionFactory::RECONNECT_INTERVAL_MS)) &&
               failedAt(attempts);
    };

    factory->Start();
    ASSERT_TRUE(failedAt(2));
    ASSERT_TRUE(runner.Barrier());
    ASSERT_TRUE(nextPass(4));
    ASSERT_TRUE(nextPass(6));

    // Connected: the pass ends at the first front, and the line is owed again afterwards.
    ASSERT_TRUE(front.Listen());
    ASSERT_TRUE(runner.SettleAt(Advance(CSessionFactory::RECONNECT_INTERVAL_MS)));
    ASSERT_GE(front.Accept(5000), 0);
    ASSERT_TRUE(WaitFor([&] { return factory->connected == 1; }));
    front.Drop();
    ASSERT_TRUE(WaitFor([&] { return factory->lost == 1; }));
    ASSERT_TRUE(runner.Barrier());
    ASSERT_TRUE(front.Refuse());
    ASSERT_TRUE(nextPass(9));
    ASSERT_TRUE(nextPass(11));

    runner.Run([&factory] { factory.reset(); });
    const std::string refused =
        "connect to front " + front.Location() + " failed: Connection refused";
    const std::string notDotted = "front address " + named + ": host is not a dotted IPv4 address";
    EXPECT_EQ(FailureLines(capture.Finish()),
              (std::vector<std::string>{refused, notDotted, refused}));
}

// A udp front's client takes the front's port + 1 on every local address. While another client
// of that front holds it (here a socket of the test, as another program would), every pass fails,
// and the line says so once, with the port; so does a front on the last port, which has none
// above it.
TEST(ConnectFailureLine, AUdpFrontWhoseLocalPortIsTakenIsToldOnceWithThePort) {
    ProcessClock();
    CReportCapture reports;
    CStdoutCapture capture;
    CShowOnFailure show(&capture);
    CReactorRunner runner;
    const int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port + 1));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string taken = "udp://127.0.0.1:" + std::to_string(port);
    const std::string last = "udp://127.0.0.1:65535";
    auto factory = std::make_unique<CCountingFactory>(runner.Reactor());
    factory->RegisterFront(taken.c_str(), 0);
    factory->RegisterFront(last.c_str(), 0);
    auto failedAt = [&](size_t attempts) {
        return WaitFor([&] { return reports.Starting("Connect 5 Connect to ").size() >= attempts; }) &&
               AttemptHandedOver(runner);
    };
    factory->Start();
    ASSERT_TRUE(failedAt(2));
    for (size_t pass = 2; pass <= 3; pass++) {
        ASSERT_TRUE(runner.Barrier());
        ASSERT_TRUE(runner.SettleAt(Advance(CSessionFactory::RECONNECT_INTERVAL_MS)));
        ASSERT_TRUE(failedAt(2 * pass));
    }
    runner.Run([&factory] { factory.reset(); });
    close(holder);
    EXPECT_EQ(FailureLines(capture.Finish()),
              (std::vector<std::string>{"udp bind fail: front " + taken + ", local port " +
                                            std::to_string(port + 1) + ": Address already in use",
                                        "udp bind fail: front " + last +
                                            ", local port 65536: no such port"}));
}

// Locations may come from a name server: what they carry is shown, never sent to the terminal,
// and cannot start a line of its own.
TEST(ConnectFailureLine, ControlBytesOfTheLocationAreShownEscaped) {
    ProcessClock();
    CReportCapture reports;
    CStdoutCapture capture;
    CShowOnFailure show(&capture);
    CReactorRunner runner;
    CRefusingPort refusing;
    const std::string forged = refusing.Location() + "\x1b[2J\nRuntimeError:forged";
    const std::string titled = "tcp://\x1b]0;title\x07:17001";
    auto factory = std::make_unique<CCountingFactory>(runner.Reactor());
    factory->RegisterFront(forged.c_str(), 0);
    factory->RegisterFront(titled.c_str(), 0);
    factory->Start();
    ASSERT_TRUE(
        WaitFor([&reports] { return reports.Starting("Connect 5 Connect to ").size() >= 2; }));
    ASSERT_TRUE(AttemptHandedOver(runner));
    runner.Run([&factory] { factory.reset(); });
    const std::string out = capture.Finish();
    EXPECT_EQ(FailureLines(out),
              (std::vector<std::string>{
                  "connect to front " + refusing.Location() +
                      "\\x1b[2J\\nRuntimeError:forged failed: Connection refused",
                  "front address tcp://\\x1b]0;title\\x07:17001: host is not a dotted IPv4 "
                  "address"}));
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\nRuntimeError:"), std::string::npos);
}

// What an address that names no usable place prints over three passes: a location that cannot
// be parsed is told once as it is registered, a channel word no transport has at every pass.
TEST(ConnectFailureLine, AnAddressThatCannotBeUsedPrintsItsLineAsOftenAsTheTableSays) {
    ProcessClock();
    const std::string invalid = "RuntimeError:Invalid location in line N of file "
                                "nkt_frame/source/network/ServiceName.cpp";
    const std::string unknown = "RuntimeError:Unknown channel in CServiceName in line N of file "
                                "nkt_frame/source/network/NetworkFactory.cpp";
    const std::string empty = "DesignError:empty location for service name in line N of file "
                              "nkt_frame/source/network/ServiceName.cpp";
    struct TRow {
        const char* address;
        const std::string& line;
        size_t times;
    };
    const TRow rows[] = {
        {"t", invalid, 1},
        {"x", invalid, 1},
        {"tcp", invalid, 1},
        {"127.0.0.1", invalid, 1},
        {"tcp:127.0.0.1:17001", invalid, 1},
        {"tcp:/127.0.0.1:17001", invalid, 1},
        {"", empty, 1},
        {"TCP://127.0.0.1:17001", unknown, 3},
        {" tcp://127.0.0.1:17001", unknown, 3},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string("address \"") + row.address + "\"");
        CReportCapture reports;
        CStdoutCapture capture;
        CShowOnFailure show(&capture);
        CReactorRunner runner;
        auto factory = std::make_unique<CCountingFactory>(runner.Reactor());
        factory->RegisterFront(row.address, 0);
        auto passed = [&](size_t passes) {
            return WaitFor([&] {
                       return reports.Starting("Connect 5 Connect to ").size() >= passes;
                   }) &&
                   AttemptHandedOver(runner);
        };
        factory->Start();
        ASSERT_TRUE(passed(1));
        for (size_t pass = 2; pass <= 3; pass++) {
            ASSERT_TRUE(runner.Barrier());
            ASSERT_TRUE(runner.SettleAt(Advance(CSessionFactory::RECONNECT_INTERVAL_MS)));
            ASSERT_TRUE(passed(pass));
        }
        runner.Run([&factory] { factory.reset(); });
        const std::string out = MaskLineNumbers(capture.Finish());
        EXPECT_EQ(LinesStartingWith(out, {"RuntimeError:", "DesignError:"}),
                  std::vector<std::string>(row.times, row.line));
    }
}

// A name server may list more dead fronts than fit on a screen, in turn: each is told once over
// any number of passes, and the memory of told places forgets no more than it must.
TEST(ConnectFailureLine, ManyFrontsInTurnAreEachToldOnce) {
    ProcessClock();
    CReportCapture reports;
    CStdoutCapture capture;
    CShowOnFailure show(&capture);
    CReactorRunner runner;
    constexpr size_t kFronts = 300;
    std::vector<std::unique_ptr<CRefusingPort>> fronts;
    auto factory = std::make_unique<CCountingFactory>(runner.Reactor());
    for (size_t i = 0; i < kFronts; i++) {
        fronts.push_back(std::make_unique<CRefusingPort>());
        factory->RegisterFront(fronts.back()->Location().c_str(), 0);
    }
    auto failedAt = [&](size_t attempts) {
        return WaitFor([&] { return reports.Starting("Connect 5 Connect to ").size() >= attempts; },
                       std::chrono::seconds(30)) &&
               AttemptHandedOver(runner);
    };
    factory->Start();
    ASSERT_TRUE(failedAt(kFronts));
    for (size_t pass = 2; pass <= 3; pass++) {
        ASSERT_TRUE(runner.Barrier());
        ASSERT_TRUE(runner.SettleAt(Advance(CSessionFactory::RECONNECT_INTERVAL_MS)));
        ASSERT_TRUE(failedAt(kFronts * pass));
    }
    runner.Run([&factory] { factory.reset(); });
    std::vector<std::string> expected;
    for (const auto& front : fronts) {
        expected.push_back("connect to front " + front->Location() + " failed: Connection refused");
    }
    EXPECT_EQ(FailureLines(capture.Finish()), expected);
}

} // namespace
