#include "support/UdpPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv_test {

namespace {

// Binds a UDP socket on 127.0.0.1:port (0: the system's choice); returns it or -1.
int BindUdp(int port, int* bound) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof sa;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(s);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return s;
}

} // namespace

int FindUdpPortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        int first = BindUdp(0, &port);
        if (first < 0) {
            continue;
        }
        int next = 0;
        // At 65535 there is no next port, so this attempt fails and another begins.
        int second = port < 65535 ? BindUdp(port + 1, &next) : -1;
        // Both sockets are closed before returning, so the pair is only known to have been free.
        close(first);
        if (second >= 0) {
            close(second);
            return port;
        }
    }
    return 0;
}

} // namespace korv_test
