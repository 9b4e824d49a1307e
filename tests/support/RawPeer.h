// A peer on a plain loopback socket that speaks the front protocol through the independent wire
// decoder, for what a well-behaved peer never sends: arbitrary bytes, silence, abrupt closes.
// Everything blocks with a time-out; nothing runs in the background, so heartbeats are answered
// only while the test is reading.
#pragma once

#include "support/WireDecoder.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace korv_test {

class CRawPeer {
public:
    // Connects to 127.0.0.1:port; null when that fails within the time.
    static std::unique_ptr<CRawPeer> Connect(uint16_t port, int timeoutMs = 5000);
    explicit CRawPeer(int fd);   // takes an open connected socket
    ~CRawPeer();
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    int Fd() const { return m_fd; }
    uint16_t LocalPort() const;

    // Writes every byte (waiting up to 5 s for room); false when the connection is gone.
    bool Send(const TBytes& bytes);
    bool SendPackage(const TFtdcPackage& package, uint8_t method = wire::kMethodNone);
    bool SendHeartbeat() { return Send(HeartbeatFrame()); }
    bool SendTimeout(uint32_t seconds) { return Send(TimeoutFrame(seconds)); }

    // The next frame of any type; false on time-out, close or a malformed stream (see Error()).
    bool ReadFrame(TXmpFrame& frame, int timeoutMs);
    // The next FTDC package; control frames on the way are counted (and answered, see below).
    bool ReadPackage(TFtdcPackage& package, int timeoutMs);
    // Reads for the whole time, queueing what arrives; false when the peer closed meanwhile.
    bool Pump(int ms);
    // True when the peer closes (end of stream or reset) within the time; what arrived before
    // stays queued.
    bool WaitClosed(int timeoutMs);

    // Reply to each received heartbeat with one of ours (off by default).
    void SetAnswerHeartbeats(bool on) { m_answerHeartbeats = on; }
    // While reading, send a heartbeat whenever nothing was sent for this long (0: never).
    void SetKeepAlive(int intervalMs) { m_keepAliveMs = intervalMs; }
    // No automatic sending of any kind until switched back.
    void SetSilent(bool on) { m_silent = on; }

    void ShutdownWrite();
    // Orderly close.
    void Close();
    // Close with a reset instead of an end of stream.
    void Abort();

    bool PeerClosed() const { return m_peerClosed; }
    int HeartbeatsReceived() const { return m_heartbeats; }
    // Values of the timeout announcements received, in order.
    const std::vector<uint32_t>& Announcements() const { return m_announcements; }
    // Every byte received, in order, when recording is on (off by default).
    void SetRecord(bool on) { m_record = on; }
    const TBytes& Received() const { return m_received; }
    const std::string& Error() const { return m_error; }

private:
    using TClock = std::chrono::steady_clock;
    // One read or keep-alive step waiting until the deadline; false on close or failure.
    bool ReadSome(TClock::time_point deadline);
    // Moves complete frames from the parser to the queue, noting control frames.
    bool DrainParser();
    void Note(const TXmpFrame& frame);
    bool AutoSend(const TBytes& bytes);

    int m_fd;
    CXmpStreamParser m_parser;
    std::deque<TXmpFrame> m_frames;
    TClock::time_point m_lastSend;
    bool m_answerHeartbeats = false;
    int m_keepAliveMs = 0;
    bool m_silent = false;
    bool m_peerClosed = false;
    bool m_record = false;
    int m_heartbeats = 0;
    std::vector<uint32_t> m_announcements;
    TBytes m_received;
    std::string m_error;
};

// A loopback listener on a port of the system's choice.
class CRawListener {
public:
    CRawListener();
    ~CRawListener();
    CRawListener(const CRawListener&) = delete;
    CRawListener& operator=(const CRawListener&) = delete;

    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    // The next connection, or null when none arrives within the time.
    std::unique_ptr<CRawPeer> Accept(int timeoutMs = 5000);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

} // namespace korv_test
