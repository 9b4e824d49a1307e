// Raw-socket baselines for the session benchmarks: the same bytes over a plain loopback TCP
// connection, with nothing but the system calls, so each framework figure can be given as a ratio.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korv_bench {

using TClock = std::chrono::steady_clock;

// A connected loopback TCP pair (blocking sockets, TCP_NODELAY on both); false when it failed.
inline bool LoopbackPair(int& client, int& server) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return false;
    }
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(client);
        close(listener);
        return false;
    }
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return server >= 0;
}

inline void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The FTDC package of packageSize bytes (header and one record) that the framework benchmarks
// publish, and its wire frame: XMP header, compression header, package.
struct TWirePackage {
    std::vector<uint8_t> package;
    std::vector<uint8_t> frame;

    TWirePackage(uint32_t tid, uint16_t series, int packageSize) : package(packageSize, 0) {
        uint8_t* h = package.data();
        h[0] = 10;
        h[2] = 32;
        h[3] = 'L';
        PutBe16(h + 4, static_cast<uint16_t>(packageSize - 32));
        PutBe16(h + 6, series);
        PutBe32(h + 8, tid);
        PutBe16(h + 32, 0x3001);
        PutBe16(h + 34, static_cast<uint16_t>(packageSize - 36));
        for (int i = 36; i < packageSize; ++i) {
            h[i] = static_cast<uint8_t>('a' + i % 26);
        }
        frame.resize(6 + package.size());
        frame[0] = 2;
        frame[1] = 0;
        PutBe16(&frame[2], static_cast<uint16_t>(package.size() + 2));
        frame[4] = 1;
        frame[5] = 0;
        std::memcpy(&frame[6], package.data(), package.size());
    }
    // Stamps the sequence number into the frame's package header, as a publish end point does.
    void StampFrame(uint8_t* frameCopy, uint32_t sequenceNo) const { PutBe32(frameCopy + 18, sequenceNo); }
};

inline bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Streams count frames from one thread and reads them on another, writes of writeChunk bytes
// and reads of at most readChunk bytes. Returns the seconds from the first write to the last
// byte read, or a negative value on failure.
inline double RawStream(const TWirePackage& wire, long count, size_t writeChunk, size_t readChunk) {
    int client = -1;
    int server = -1;
    if (!LoopbackPair(client, server)) {
        return -1;
    }
    const size_t frameSize = wire.frame.size();
    const uint64_t total = static_cast<uint64_t>(frameSize) * static_cast<uint64_t>(count);
    uint64_t received = 0;
    TClock::time_point start = TClock::now();
    TClock::time_point end = start;
    std::thread reader([&] {
        std::vector<uint8_t> buf(readChunk);
        while (received < total) {
            ssize_t n = recv(client, buf.data(), buf.size(), 0);
            if (n <= 0) {
                break;
            }
            received += static_cast<uint64_t>(n);
        }
        end = TClock::now();
    });
    // Frames are packed into each chunk as the send cache packs them.
    std::vector<uint8_t> chunk(writeChunk + frameSize);
    size_t fill = 0;
    bool ok = true;
    start = TClock::now();
    for (long i = 0; i < count && ok; ++i) {
        std::memcpy(&chunk[fill], wire.frame.data(), frameSize);
        wire.StampFrame(&chunk[fill], static_cast<uint32_t>(i + 1));
        fill += frameSize;
        if (fill >= writeChunk) {
            ok = SendAll(server, chunk.data(), writeChunk);
            std::memmove(chunk.data(), chunk.data() + writeChunk, fill - writeChunk);
            fill -= writeChunk;
        }
    }
    if (ok && fill > 0) {
        ok = SendAll(server, chunk.data(), fill);
    }
    reader.join();
    close(client);
    close(server);
    return ok && received == total ? std::chrono::duration<double>(end - start).count() : -1;
}

// Blocking read of exactly size bytes after waiting in poll, the way a reactor thread wakes.
inline bool PollRead(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            return false;
        }
        ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Ping-pong of one frame between two threads, each waiting in poll; round trips in microseconds.
inline std::vector<double> RawPingPong(const TWirePackage& wire, int rounds) {
    std::vector<double> rtt;
    int client = -1;
    int server = -1;
    if (!LoopbackPair(client, server)) {
        return rtt;
    }
    const size_t frameSize = wire.frame.size();
    std::thread echo([&] {
        std::vector<uint8_t> buf(frameSize);
        for (int i = 0; i < rounds; ++i) {
            if (!PollRead(server, buf.data(), frameSize) ||
                !SendAll(server, buf.data(), frameSize)) {
                return;
            }
        }
    });
    std::vector<uint8_t> out = wire.frame;
    std::vector<uint8_t> in(frameSize);
    rtt.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        wire.StampFrame(out.data(), static_cast<uint32_t>(i + 1));
        TClock::time_point t0 = TClock::now();
        if (!SendAll(client, out.data(), frameSize) || !PollRead(client, in.data(), frameSize)) {
            break;
        }
        rtt.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
    }
    echo.join();
    close(client);
    close(server);
    return rtt;
}

// The q-quantile (0..1) of the samples, which it sorts.
inline double Quantile(std::vector<double>& samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    size_t at = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

} // namespace korv_bench
