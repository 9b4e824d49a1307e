// A small front of plain sockets for the facade benchmarks: it frames, answers and streams FTDC
// packages by hand, so that the facades and the raw-socket baselines meet the very same bytes and
// the ratio of the two is the client side's alone. One thread serves every connection; streams
// run on the caller's thread.
//
// Answers: a login (0x5010, 0x5012) gets the response information and a login response with no
// flow-control limit to speak of; the terminal-information submission (0x6003) gets nothing;
// every other request gets TID + 1 with the response information and one zeroed record of the
// size that TID answers with. Each answer but a login's goes on the request's series, numbered
// from 1 per connection and series; a login answer goes on series 0, outside every topic.
#pragma once

#include "BenchLoopback.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace korv_bench {

// FTDC over XMP: XMP header (type 2, no extension, length), compression header (id 1, none).
constexpr size_t kFrameHead = 6;
constexpr size_t kFtdcHead = 32;

inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Thread CPU time in seconds.
inline double ThreadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double ProcessCpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One FTDC package in its frame, records appended one by one.
class CFrameBuilder {
public:
    CFrameBuilder(uint32_t tid, uint16_t series, uint32_t sequenceNo, uint32_t requestId)
        : m_bytes(kFrameHead + kFtdcHead, 0) {
        m_bytes[0] = 2;
        m_bytes[4] = 1;
        uint8_t* h = &m_bytes[kFrameHead];
        h[0] = 10;
        h[2] = 32;
        h[3] = 'L';
        PutBe16(h + 6, series);
        PutBe32(h + 8, tid);
        PutBe32(h + 12, sequenceNo);
        PutBe32(h + 16, requestId);
    }
    // A record of size bytes, zero but for what fill writes; returns its content.
    uint8_t* AddRecord(uint16_t fieldId, uint16_t size) {
        size_t at = m_bytes.size();
        m_bytes.resize(at + 4 + size, 0);
        PutBe16(&m_bytes[at], fieldId);
        PutBe16(&m_bytes[at + 2], size);
        return &m_bytes[at + 4];
    }
    const std::vector<uint8_t>& Finish() {
        PutBe16(&m_bytes[2], static_cast<uint16_t>(m_bytes.size() - 4));
        PutBe16(&m_bytes[kFrameHead + 4], static_cast<uint16_t>(m_bytes.size() - kFrameHead - kFtdcHead));
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// The fields of a received package that the front and the raw clients read.
struct TPackageView {
    uint32_t tid = 0;
    uint16_t series = 0;
    uint32_t sequenceNo = 0;
    uint32_t requestId = 0;
};

// Cuts complete frames off the front of a byte buffer; control frames (type 0) are skipped.
class CFrameReader {
public:
    // Reads what the socket has; false when it closed or failed.
    bool Fill(int fd) {
        if (m_buffer.size() - m_end < 65536) {
            Compact();
            if (m_buffer.size() - m_end < 65536) {
                m_buffer.resize(m_end + 65536);
            }
        }
        ssize_t n = recv(fd, &m_buffer[m_end], m_buffer.size() - m_end, 0);
        if (n <= 0) {
            return false;
        }
        m_end += static_cast<size_t>(n);
        return true;
    }
    // Reads until a package is complete; false when the socket closed first.
    bool Await(int fd, TPackageView& view) {
        while (!Next(view)) {
            if (!Fill(fd)) {
                return false;
            }
        }
        return true;
    }
    // The next package, false when no complete one is buffered.
    bool Next(TPackageView& view) {
        for (;;) {
            size_t have = m_end - m_begin;
            if (have < 4) {
                return false;
            }
            const uint8_t* f = &m_buffer[m_begin];
            size_t total = 4 + f[1] + GetBe16(f + 2);
            if (have < total) {
                return false;
            }
            m_begin += total;
            const uint8_t* body = f + 4 + f[1];
            if (f[0] == 0 || total < 4 + f[1] + 2 + kFtdcHead) {
                continue;
            }
            const uint8_t* h = body + 2;
            view.series = GetBe16(h + 6);
            view.tid = GetBe32(h + 8);
            view.sequenceNo = GetBe32(h + 12);
            view.requestId = GetBe32(h + 16);
            return true;
        }
    }

private:
    void Compact() {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
    }
    std::vector<uint8_t> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

// Wire sizes of the records the front answers with, and the depth record it streams.
constexpr uint16_t kRspInfoSize = 85;
constexpr uint16_t kRspUserLoginSize = 137;
constexpr uint16_t kDepthFieldId = 0x30d1;
constexpr uint16_t kDepthSize = 299;
constexpr uint32_t kTidDepth = 0x50c8;

struct TAnswerShape {
    uint32_t requestTid;
    uint16_t fieldId;
    uint16_t size;
};
// Order insert and the investor-account query.
constexpr TAnswerShape kAnswerShapes[] = {{0x5018, 0x3018, 88}, {0x50a2, 0x30a3, 229}};

// The answer to one request, as the front sends it.
inline std::vector<uint8_t> AnswerFrame(uint32_t requestTid, uint16_t series, uint32_t sequenceNo,
                                        uint32_t requestId) {
    CFrameBuilder frame(requestTid + 1, series, sequenceNo, requestId);
    uint8_t* info = frame.AddRecord(0x3000, kRspInfoSize);
    std::memcpy(info + 4, "ok", 2);
    if (requestTid == 0x5010 || requestTid == 0x5012) {
        uint8_t* login = frame.AddRecord(0x3012, kRspUserLoginSize);
        std::memcpy(login, "20261215", 8);
        std::memcpy(login + 9, "bench", 5);
        login[25] = '1';
        std::memcpy(login + 26, "09:15:00", 8);
        std::memcpy(login + 96, "20261215", 8);
        PutBe32(login + 105, 1);
        // Per-second and window limits of orders and queries: none that a benchmark reaches.
        for (int at = 121; at <= 133; at += 4) {
            PutBe32(login + at, 0x7fffffff);
        }
    }
    for (const TAnswerShape& shape : kAnswerShapes) {
        if (shape.requestTid == requestTid) {
            frame.AddRecord(shape.fieldId, shape.size);
        }
    }
    return frame.Finish();
}

// One depth-market-data package: RequestID carries the topic, as the front sends it on a
// series without a subscriber.
inline std::vector<uint8_t> DepthFrame(uint16_t series, uint16_t topic, uint32_t sequenceNo) {
    CFrameBuilder frame(kTidDepth, series, sequenceNo, topic);
    uint8_t* depth = frame.AddRecord(kDepthFieldId, kDepthSize);
    std::memcpy(depth, "20261215", 8);
    depth[9] = '1';
    std::memcpy(depth + 10, "10000001", 8);
    return frame.Finish();
}

class CRawFront {
public:
    ~CRawFront() { Stop(); }

    // Listens on 127.0.0.1 at a port of the system's choice and starts serving.
    bool Start() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe(m_wake) != 0) {
            return false;
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            char c = 0;
            if (write(m_wake[1], &c, 1) < 0) {
                // the thread also ends at its next poll timeout
            }
            m_thread.join();
            for (auto& c : m_connections) {
                close(c.first);
            }
            m_connections.clear();
            close(m_listener);
            close(m_wake[0]);
            close(m_wake[1]);
        }
    }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    uint16_t Port() const { return m_port; }
    long Logins() const { return m_logins.load(); }
    // CPU seconds of the serving thread so far.
    double ServeCpu() const { return m_serveCpu.load(); }

    // Streams count depth packages, numbered from 1, on the newest connection that logged in.
    // Runs on the caller's thread; false when there is no such connection or it failed.
    bool Stream(uint16_t series, uint16_t topic, long count) {
        int fd = m_lastLogin.load();
        if (fd < 0) {
            return false;
        }
        const std::vector<uint8_t> one = DepthFrame(series, topic, 0);
        const size_t size = one.size();
        const long perChunk = 128;
        std::vector<uint8_t> chunk(size * perChunk);
        for (long i = 0; i < perChunk; ++i) {
            std::memcpy(&chunk[i * size], one.data(), size);
        }
        for (long done = 0; done < count;) {
            long n = count - done < perChunk ? count - done : perChunk;
            for (long i = 0; i < n; ++i) {
                PutBe32(&chunk[i * size + kFrameHead + 12], static_cast<uint32_t>(done + i + 1));
            }
            std::lock_guard<std::mutex> hold(m_sendLock);
            if (!SendAll(fd, chunk.data(), size * static_cast<size_t>(n))) {
                return false;
            }
            done += n;
        }
        return true;
    }

private:
    struct TConnection {
        CFrameReader reader;
        std::map<uint16_t, uint32_t> sent;   // last SequenceNo by series
    };

    void Serve() {
        std::vector<pollfd> fds;
        TClock::time_point beat = TClock::now();
        while (!m_stop) {
            // A heartbeat on every connection each second, as a front keeps its sessions alive.
            if (TClock::now() - beat >= std::chrono::seconds(1)) {
                beat = TClock::now();
                static const uint8_t kHeartbeat[] = {0, 2, 0, 0, 5, 0};
                std::lock_guard<std::mutex> hold(m_sendLock);
                for (auto& c : m_connections) {
                    SendAll(c.first, kHeartbeat, sizeof kHeartbeat);
                }
            }
            fds.clear();
            fds.push_back({m_wake[0], POLLIN, 0});
            fds.push_back({m_listener, POLLIN, 0});
            for (auto& c : m_connections) {
                fds.push_back({c.first, POLLIN, 0});
            }
            int ready = poll(fds.data(), fds.size(), 200);
            m_serveCpu = ThreadCpu();
            if (ready <= 0) {
                continue;
            }
            if (fds[1].revents & POLLIN) {
                int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    m_connections[fd];
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Read(fds[i].fd);
                }
            }
        }
    }

    void Read(int fd) {
        TConnection& c = m_connections[fd];
        if (!c.reader.Fill(fd)) {
            if (m_lastLogin == fd) {
                m_lastLogin = -1;
            }
            close(fd);
            m_connections.erase(fd);
            return;
        }
        TPackageView p;
        while (c.reader.Next(p)) {
            if (p.tid == 0x6003) {
                continue;
            }
            // Login answers go on a series without a subscriber: only there does the client
            // take its limits from them.
            const bool login = p.tid == 0x5010 || p.tid == 0x5012;
            std::vector<uint8_t> answer =
                login ? AnswerFrame(p.tid, 0, 0, p.requestId)
                      : AnswerFrame(p.tid, p.series, ++c.sent[p.series], p.requestId);
            std::lock_guard<std::mutex> hold(m_sendLock);
            SendAll(fd, answer.data(), answer.size());
            if (p.tid == 0x5010 || p.tid == 0x5012) {
                ++m_logins;
                m_lastLogin = fd;
            }
        }
    }

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_logins{0};
    std::atomic<int> m_lastLogin{-1};
    std::atomic<double> m_serveCpu{0};
    std::mutex m_sendLock;
    std::map<int, TConnection> m_connections;
};

} // namespace korv_bench
