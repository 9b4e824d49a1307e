// IPv4 BSD sockets behind the calls the framework's transports make, with errno mapped to the
// error codes the framework tests. Every descriptor is close-on-exec and above 2; no send raises
// SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varno_nkt {

// Descriptor value of "no socket".
constexpr int INVALID_SOCKET_FD = -1;

// Error codes the framework tests for; any other errno value is passed through unchanged.
enum : int {
    SOCKET_ERROR_NONE = 0,
    SOCKET_ERROR_INTERRUPTED = 4,
    SOCKET_ERROR_WOULD_BLOCK = 10035,
};

// The mapped error of the calling thread's last failed socket call.
int GetLastSocketError();
int MapSocketError(int err);
// The system's text for a mapped or plain error code, for lines a user reads.
std::string SocketErrorText(int err);

// type is SOCK_STREAM or SOCK_DGRAM; returns the descriptor or INVALID_SOCKET_FD.
int SocketCreate(int type);
void SocketClose(int fd);

// Returns 0, or -1 with the error in GetLastSocketError().
int SocketSetNonBlocking(int fd, bool on);
int SocketSetOption(int fd, int level, int name, const void* value, unsigned length);
int SocketSetIntOption(int fd, int level, int name, int value);

// Addresses are in network byte order, ports in host byte order.
int SocketBind(int fd, uint32_t address, uint16_t port);
int SocketListen(int fd, int backlog);
// The accepted socket is non-blocking; returns INVALID_SOCKET_FD when nothing could be accepted.
int SocketAccept(int fd, uint32_t* peerAddress, uint16_t* peerPort);
int SocketConnect(int fd, uint32_t address, uint16_t port);
// Only IPv4 names count: any other family fails.
int SocketGetPeerName(int fd, uint32_t* address, uint16_t* port);
int SocketGetLocalName(int fd, uint32_t* address, uint16_t* port);
// The error a non-blocking connect ended with (SO_ERROR), mapped; -1 when it cannot be read.
int SocketPendingError(int fd);

// Each moves at most length bytes and returns the count, or -1 with the error set.
int SocketSend(int fd, const void* data, int length);
int SocketRecv(int fd, void* buffer, int length);
int SocketSendTo(int fd, const void* data, int length, uint32_t address, uint16_t port);
int SocketRecvFrom(int fd, void* buffer, int length, uint32_t* address, uint16_t* port);
// Takes one datagram and returns its whole length, which exceeds length when the datagram did not
// fit (only length bytes were stored, the rest is lost), or -1 with the error set.
int SocketRecvDatagram(int fd, void* buffer, int length, uint32_t* address, uint16_t* port);

// Waits until the socket is writable or has failed: 1 ready, 0 timed out, -1 the wait failed.
// Interruptions do not shorten or lengthen the wait.
int SocketWaitWritable(int fd, int timeoutMs);
// The same for readable (or failed).
int SocketWaitReadable(int fd, int timeoutMs);

// Strict dotted decimal: four decimal parts 0-255, no leading zeros, nothing before or after.
bool ParseDottedIPv4(const char* text, uint32_t* address);
// Writes the dotted-decimal text of a network-order address; size of at least 16 holds any.
void FormatIPv4(uint32_t address, char* buffer, size_t size);

} // namespace varno_nkt
