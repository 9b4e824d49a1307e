// Ending the writing half of a TLS channel: the peer gets a close notice before the end of the
// stream, and the channel still reads what the peer sends afterwards.
#include "network/Channel.h"
#include "support/SslLoopback.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

using namespace varno_nkt;

namespace {

// Everything the socket carries until the peer's end of stream; false when it did not end.
bool ReadToEnd(int fd, std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

std::string ReadSome(CChannel& channel, size_t wanted) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        const int n = channel.Read(sizeof buffer, buffer);
        if (n < 0) {
            break;
        }
        if (n == 0) {
            pollfd p = {channel.GetId(), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(SslChannelShutdown, SendsTheCloseNoticeBeforeTheStreamEndsAndStillReads) {
    korv_test::CSslLoopback tls;
    ASSERT_TRUE(tls.IsReady());
    CChannel* client = nullptr;
    CChannel* server = nullptr;
    ASSERT_TRUE(tls.Connect(&client, &server));
    std::unique_ptr<CChannel> near(client);
    std::unique_ptr<CChannel> far(server);

    EXPECT_EQ(near->ShutdownWrite(), 1);
    // Once done, a repeat changes nothing.
    EXPECT_EQ(near->ShutdownWrite(), 1);
    ASSERT_EQ(far->Write(5, "after"), 5);
    EXPECT_EQ(ReadSome(*near, 5), "after");
    EXPECT_TRUE(near->IsConnected());

    // The client sent nothing since the handshake: what comes before the end is the close notice,
    // one alert record (TLS 1.3 wraps it as application data).
    std::string tail;
    ASSERT_TRUE(ReadToEnd(far->GetId(), tail));
    ASSERT_GE(tail.size(), 5u);
    const unsigned char type = static_cast<unsigned char>(tail[0]);
    EXPECT_TRUE(type == 21 || type == 23) << int(type);
    const size_t length = (static_cast<unsigned char>(tail[3]) << 8) |
                          static_cast<unsigned char>(tail[4]);
    EXPECT_EQ(tail.size(), 5 + length);
}

} // namespace
