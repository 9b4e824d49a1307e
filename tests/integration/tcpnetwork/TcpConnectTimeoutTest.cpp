/*
 * Checks that a TCP client connecting to a port that never answers gives up with its timeout text
 * and prints nothing else. FullListener fills a loopback listener's accept queue so that further
 * connection requests hang. The client runs in a child process whose whole output is compared.
 */
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "support/ChildProcess.h"
#include "tcpnetwork/TcpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::RunInChild;

namespace {

// A loopback listener that never accepts, with its accept queue filled so that further
// connection requests go unanswered.
class FullListener {
public:
    // Listens with a backlog of 0 and never accepts. It then opens non-blocking connections one by
    // one, up to 8, until one does not complete within 500 ms, which marks the queue full.
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return;
        }
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 8 && !full_; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(s);
            // The result of the non-blocking connect is ignored; polling for writability decides
            // whether it completed.
            connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            pollfd p = {s, POLLOUT, 0};
            full_ = poll(&p, 1, 500) == 0;
        }
    }
    ~FullListener() {
        for (int s : fillers_) {
            close(s);
        }
        close(fd_);
    }
    bool IsFull() const { return full_; }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

TEST(TcpConnectTimeout, AnUnansweredConnectGivesUpWithTheTimeoutTextAndPrintsNothing) {
    FullListener listener;
    ASSERT_TRUE(listener.IsFull());
    std::string location = "tcp://127.0.0.1:" + std::to_string(listener.Port());
    auto r = RunInChild([&] {
        CServiceName name(location.c_str());
        CTcpClient client;
        CChannel* channel = client.Connect(&name);
        // The child's only output, so r.out must be exactly this one line.
        printf("%s [%s]\n", channel == nullptr ? "null" : "channel",
               client.GetLastError() != nullptr ? client.GetLastError() : "");
        delete channel;
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "null [Can not connect to CServer due to timeout]\n");
}

} // namespace
