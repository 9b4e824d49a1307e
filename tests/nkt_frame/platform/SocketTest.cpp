/*
 * Checks the socket helpers. ParseDottedIPv4 accepts only four plain decimal fields from 0 to 255;
 * an accepted text must match inet_addr, which shows the result is in network order, and must
 * print back the same way through FormatIPv4. MapSocketError folds the retry errors into the
 * helpers' own codes and passes other errors through unchanged. SocketCreate marks its socket
 * close-on-exec.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

#include <string>

using namespace varno_nkt;

namespace {

TEST(Socket, DottedDecimalIsReadStrictlyInNetworkOrder) {
    const struct {
        const char* text;
        bool ok;
        const char* canonical;
    } rows[] = {
        {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"}, {"10.200.3.45", true, "10.200.3.45"},
        {"127.1", false, ""}, {"1.2.3", false, ""}, {"1.2.3.4.5", false, ""},
        {"01.2.3.4", false, ""}, {"1.2.3.256", false, ""}, {"1.2.3.-4", false, ""},
        {"1.2.3.4 ", false, ""}, {"+1.2.3.4", false, ""}, {"0x1.2.3.4", false, ""},
        {"1..3.4", false, ""}, {"", false, ""}, {nullptr, false, ""},
    };
    for (const auto& row : rows) {
        const char* shown = row.text != nullptr ? row.text : "(null)";
        // The address is filled with a pattern first, so an accepted row is compared against a
        // value the parser wrote and not one left over from before.
        uint32_t address = 0x5a5a5a5a;
        ASSERT_EQ(ParseDottedIPv4(row.text, &address), row.ok) << shown;
        if (!row.ok) {
            continue;
        }
        EXPECT_EQ(address, inet_addr(row.text)) << shown;
        char text[16];
        FormatIPv4(address, text, sizeof text);
        EXPECT_STREQ(text, row.canonical);
    }
}

TEST(Socket, ErrorsMapToTheCodesTheTransportsTestAndSocketsCloseOnExec) {
    // EAGAIN and EINPROGRESS both mean try later, so they share one code. An error that has no
    // mapping, such as ECONNREFUSED, comes back as itself.
    EXPECT_EQ(MapSocketError(EAGAIN), SOCKET_ERROR_WOULD_BLOCK);
    EXPECT_EQ(MapSocketError(EINPROGRESS), SOCKET_ERROR_WOULD_BLOCK);
    EXPECT_EQ(MapSocketError(EINTR), SOCKET_ERROR_INTERRUPTED);
    EXPECT_EQ(MapSocketError(ECONNREFUSED), ECONNREFUSED);
    int s = SocketCreate(SOCK_STREAM);
    ASSERT_GE(s, 0);
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    SocketClose(s);
}

} // namespace
