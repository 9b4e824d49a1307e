// Name-server passes over loopback sockets with the real connect thread and timer: a lost session
// brings the name server 5000 ms later and its fronts are tried at once; a name server that
// closes without a reply is followed by a front pass as well.
#include "korvuserapi/NsSessionFactory.h"
#include "network/ConnecterManager.h"
#include "network/Session.h"
#include "support/LoopbackPorts.h"
#include "support/ReactorRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::CLoopbackAcceptor;

namespace {

class CPlainFactory : public CNsSessionFactory {
public:
    explicit CPlainFactory(CReactor* reactor) : CNsSessionFactory(reactor, 1) {
        SetRandomStart(false);
    }
    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int) override {
        return new CSession(GetReactor(), channel, 4096);
    }
};

// A plain TCP service that serves the first connection it accepts on its own thread.
class CNameServer {
public:
    explicit CNameServer(std::function<void(int fd)> serve)
        : m_thread([this, serve] {
              for (int waited = 0; waited < 20000 && !m_stop; waited += 50) {
                  int fd = m_listener.Accept(50);
                  if (fd >= 0) {
                      serve(fd);
                      accepted = true;
                      return;
                  }
              }
          }) {}
    ~CNameServer() {
        m_stop = true;
        Join();
    }
    std::string Location() const { return m_listener.Location(); }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::atomic<bool> accepted{false};

private:
    CLoopbackAcceptor m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends the reply and tells whether the client then closed the connection itself.
bool ReplyAndSeeTheClientClose(int fd, const std::string& reply) {
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
        return false;
    }
    pollfd p = {fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 5000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

class NameServerPassTest : public ::testing::Test {
protected:
    void TearDown() override {
        runner.StopAndJoin();
        factory.reset();
    }

    std::vector<std::string> Fronts() {
        std::vector<std::string> fronts;
        runner.Run([this, &fronts] {
            CConnecterManager* manager = factory->GetFrontManager();
            for (int i = 0; i < manager->GetCount(); i++) {
                fronts.push_back(manager->GetEntry(i)->serviceName.GetLocation());
            }
        });
        return fronts;
    }

    korv_test::CReactorRunner runner;
    std::unique_ptr<CPlainFactory> factory{new CPlainFactory(runner.Reactor())};
};

TEST_F(NameServerPassTest, LostSessionBringsTheNameServerWhoseFrontsAreTriedAtOnce) {
    CLoopbackAcceptor first;
    CLoopbackAcceptor second;
    std::atomic<bool> clientClosed{false};
    std::string reply = second.Location() + "\r\n";
    reply.push_back('\0');
    CNameServer nameServer([&](int fd) { clientClosed = ReplyAndSeeTheClientClose(fd, reply); });

    factory->RegisterFront(first.Location().c_str(), 0);
    factory->RegisterNameServer(nameServer.Location().c_str());
    factory->Start();
    int session = first.Accept(10000);
    ASSERT_GE(session, 0);
    EXPECT_FALSE(nameServer.accepted);
    first.CloseAccepted(session);

    ASSERT_GE(second.Accept(15000), 0);
    nameServer.Join();
    EXPECT_TRUE(nameServer.accepted);
    EXPECT_TRUE(clientClosed);
    EXPECT_EQ(Fronts(), std::vector<std::string>{second.Location()});
}

TEST_F(NameServerPassTest, NameServerClosingWithoutReplyIsFollowedByAFrontPass) {
    // Bound and not yet listening: the front refuses until the name server has been reached.
    int port = 0;
    int front = korv_test::BoundLoopbackSocket(&port);
    ASSERT_GE(front, 0);
    CNameServer nameServer([front](int fd) {
        listen(front, 4);
        close(fd);
    });

    factory->RegisterFront(korv_test::LoopbackLocation(port).c_str(), 0);
    factory->RegisterNameServer(nameServer.Location().c_str());
    factory->Start();

    nameServer.Join();
    ASSERT_TRUE(nameServer.accepted);
    pollfd p = {front, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1) << "no front pass followed the name server";
    EXPECT_EQ(Fronts(), std::vector<std::string>{korv_test::LoopbackLocation(port)});
    close(front);
}

} // namespace
