// A session: one live connection with its protocol stack, driven by a reactor; it turns channel
// failures into one disconnect, tells its owner through CSessionCallback and then deletes itself.
#pragma once

#include "event/EventHandler.h"

#include <cstdint>
#include <memory>

namespace varno_nkt {

class CChannel;
class CChannelProtocol;
class CReactor;
class CSession;

class CSessionCallback {
public:
    virtual void OnSessionConnected(CSession* session) = 0;
    virtual void OnSessionDisconnected(CSession* session, int reason) = 0;
    virtual void OnSessionWarning(CSession* session, int event, int parameter) = 0;
    virtual ~CSessionCallback() = default;
};

// Events a session handles, and the disconnect reasons they become.
enum : int {
    MSG_CHANNEL_READ_ERROR = 0x1001,
    MSG_CHANNEL_WRITE_ERROR = 0x1002,
    MSG_SESSION_END = 0x1003,
    MSG_XMP_RECV_TIMEOUT = 0x2001,
    MSG_XMP_HEARTBEAT_ERROR = 0x2002,
    MSG_XMP_BAD_FRAME = 0x2003,
    MSG_XMP_RECV_WARNING = 0x2101,
    MSG_FTDC_BAD_PACKAGE = 0xA001,
};
constexpr int kDisconnectRequested = 0;

// A channel given to a session's constructor: outright, or out of an owning handle. Once the
// session's own constructor has run, the session frees the channel with itself (also when the
// constructor of a derived session throws after that), and takes it out of the handle; until
// then the handle's holder still owns it. Only the handle converts by itself: a channel given
// outright is named so, for a raw pointer that is still in a handle would be freed twice.
class CChannelHandOver {
public:
    explicit CChannelHandOver(CChannel* channel) : m_pChannel(channel), m_pHolder(nullptr) {}
    CChannelHandOver(std::unique_ptr<CChannel>& holder)
        : m_pChannel(holder.get()), m_pHolder(&holder) {}

    CChannel* Get() const { return m_pChannel; }

private:
    friend class CSession;
    void Taken() const {
        if (m_pHolder != nullptr) {
            static_cast<void>(m_pHolder->release());
        }
    }

    CChannel* m_pChannel;
    std::unique_ptr<CChannel>* m_pHolder;
};

class CSession : public CEventHandler {
public:
    // Takes the channel; a null channel stops the process.
    CSession(CReactor* reactor, CChannelHandOver channel, int maxPackageSize);
    // Deletes the channel protocol, then disconnects and deletes the channel.
    ~CSession() override;

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    int HandleEvent(int event, uint32_t parameter, void* pointer) override;
    void GetIds(int* readId, int* writeId) override;
    bool HasBufferedInput() override;

    // Only the first call counts: the first reason wins and the end comes once. Reason 0 writes
    // what is queued first; when that write fails the reason becomes 0x1002.
    virtual void Disconnect(int reason);
    // Tells the callback; the session is deleted right after.
    virtual void OnDisconnected(int reason);

    uint32_t GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel; }
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol; }
    CSessionCallback* GetCallback() const { return m_pCallback; }
    void SetCallback(CSessionCallback* callback) { m_pCallback = callback; }
    bool IsDisconnecting() const { return m_bDisconnecting; }
    void EnableTcpSendNoDelay();

    // Sessions constructed in this process so far.
    static uint32_t GetSessionCount();

private:
    void PostEnd();

    uint32_t m_nSessionID;
    CChannel* m_pChannel;
    CChannelProtocol* m_pChannelProtocol;
    CSessionCallback* m_pCallback;
    bool m_bDisconnecting;
    int m_nReason;
    // The end event could not be queued yet (full ring); retried at every reactor turn.
    bool m_bEndPending;
};

} // namespace varno_nkt
