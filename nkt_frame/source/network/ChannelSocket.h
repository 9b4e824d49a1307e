// What the socket channels (stream and datagram) do alike with their socket.
#pragma once

#include "event/EventMonitor.h"
#include "platform/Socket.h"

namespace varno_nkt {

// Non-blocking mode, retried while the call is interrupted. Returns the failing error or 0.
inline int SetNonBlockingRetried(int socket) {
    while (SocketSetNonBlocking(socket, true) != 0) {
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_INTERRUPTED) {
            return err;
        }
    }
    return 0;
}

// A send's result as the channel returns it: bytes sent, 0 to try again, -1 failed (a socket
// error is reported at faultLevel).
inline int ChannelSendResult(int n, int faultLevel) {
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        return -1;
    }
    int err = GetLastSocketError();
    if (err == SOCKET_ERROR_WOULD_BLOCK || err == SOCKET_ERROR_INTERRUPTED) {
        return 0;
    }
    CEventMonitor::Instance().Report(faultLevel, "nkt_frame", "GET_LAST_SOCK_ERROR()=%d", err);
    return -1;
}

inline void CloseChannelSocket(int& socket) {
    if (socket != INVALID_SOCKET_FD) {
        SocketClose(socket);
        socket = INVALID_SOCKET_FD;
    }
}

} // namespace varno_nkt
