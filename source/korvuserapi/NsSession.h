// A connection to a name server: it sends nothing and hands the one reply it reads to its
// callback.
#pragma once

#include "channelprotocol/Protocol.h"
#include "network/Session.h"

namespace varno_nkt {

class CNsProtocol;
class CNsSessionCallback;

class CNsSession : public CSession, public CProtocolCallback {
public:
    enum { MAX_PACKAGE_SIZE = 1024 };
    // A name server that accepts and then stays silent would hold up every later pass.
    enum { REPLY_TIMER = 1, REPLY_TIMEOUT_MS = 10000 };

    // Takes the channel.
    CNsSession(CReactor* reactor, CChannel* channel);
    ~CNsSession() override;

    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // The reply timer ends the session as a silent link (0x2001).
    void OnTimer(int timerId) override;
    void OnDisconnected(int reason) override;

    void SetNsCallback(CNsSessionCallback* callback) { m_pNsCallback = callback; }
    CNsSessionCallback* GetNsCallback() const { return m_pNsCallback; }
    CNsProtocol* GetNsProtocol() const { return m_pNsProtocol; }

private:
    CNsProtocol* m_pNsProtocol;
    CNsSessionCallback* m_pNsCallback;
};

} // namespace varno_nkt
