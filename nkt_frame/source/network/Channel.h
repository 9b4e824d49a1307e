// One open socket seen as a pipe of bytes, with an optional event log of what passed through it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varno_nkt {

class CFlow;
struct TConnectFailure;

class CChannel {
public:
    enum { CHANNEL_STREAM = 0, CHANNEL_DATAGRAM = 1 };

    // Event codes of the channel log.
    enum : uint16_t {
        EVENT_READ = 1,
        EVENT_WRITE = 2,
        EVENT_READ_FAILED = 3,
        EVENT_WRITE_FAILED = 4,
        EVENT_DISCONNECT = 5,
        EVENT_READ_DISCONNECTED = 6,
        EVENT_WRITE_DISCONNECTED = 7,
    };
    // Size of a log record's header; the logged data follows it.
    enum { LOG_RECORD_SIZE = 16, LOG_MAX_DATA = 0xFFFF };

    CChannel(int type, int socket);
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;
    // Concrete channels disconnect in their own destructor, while their socket still exists.
    virtual ~CChannel() = default;

    virtual const char* GetRemoteName() { return ""; }
    virtual uint16_t GetRemotePort() { return 0; }
    virtual uint32_t GetRemoteIP() { return 0; }
    virtual const char* GetLocalName() { return ""; }
    virtual const char* GetCommonName() { return nullptr; }
    virtual int GetId() { return m_id; }
    // Whether a read that returned less than it was offered left nothing behind, so the socket's
    // next readiness notice is the only way more can arrive. False where the channel buffers
    // bytes of its own (TLS keeps decrypted records the socket no longer shows).
    virtual bool ShortReadDrains() { return false; }
    // Bytes the channel itself holds, ready for the next Read although the socket may show
    // nothing more.
    virtual bool HasBufferedInput() { return false; }
    // Why the peer ended the connection, when it gave a reason a user is shown (a TLS alert);
    // false when it gave none.
    virtual bool GetFailure(TConnectFailure*) { return false; }

    // A positive count of bytes moved, 0 when nothing can move now, -1 when the channel failed
    // (an orderly close by the peer included) or is not connected.
    int Read(int length, char* buffer);
    int Write(int length, const char* data);
    bool Available();
    bool CheckConnection();
    // Returns the new connected state; a channel already disconnected is left alone.
    bool Disconnect();
    // Ends the writing half while reading goes on: 1 done (also when done before), 0 not yet (call
    // again once the socket takes more), -1 failed or not possible on this channel.
    int ShutdownWrite();

    int GetType() const { return m_type; }
    bool IsConnected() const { return m_connected; }

    // Log targets are not owned; null detaches.
    void SetLogFile(FILE* file) { m_logFile = file; }
    void SetLogFlow(CFlow* flow) { m_logFlow = flow; }

protected:
    virtual int ReadImp(int length, char* buffer) = 0;
    virtual int WriteImp(int length, const char* data) = 0;
    virtual bool AvailableImp() = 0;
    virtual bool DisconnectImp() = 0;
    virtual bool CheckConnectionImp() = 0;
    virtual int ShutdownWriteImp() { return -1; }

private:
    void Log(uint16_t event, const char* data, int length);
    void LogRecord(uint16_t event, const char* data, uint16_t length);
    void AppendToLogFlow(const void* data, int length);
    // Whether the log file may take length more bytes within the file-size limit.
    bool LogFileTakes(size_t length) const;

    int m_type;
    bool m_connected = true;
    bool m_writeShut = false;
    int m_id;
    FILE* m_logFile = nullptr;
    CFlow* m_logFlow = nullptr;
};

} // namespace varno_nkt
