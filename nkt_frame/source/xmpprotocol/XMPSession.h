// A session with the XMP layer on its channel protocol: framing, heartbeats and the receive
// time-out, whose failures become disconnect reasons 0x2001 to 0x2003.
#pragma once

#include "network/Session.h"

namespace varno_nkt {

class CXMPProtocol;

class CXMPSession : public CSession {
public:
    enum { XMP_MAX_PACKAGE_SIZE = 4358 };

    CXMPSession(CReactor* reactor, CChannelHandOver channel);
    ~CXMPSession() override;

    int HandleEvent(int event, uint32_t parameter, void* pointer) override;

    // Receive time-out in seconds; the warning comes after half of it (see CXMPProtocol).
    void SetHeartbeatTimeout(int seconds);

    CXMPProtocol* GetXMPProtocol() const { return m_pXMPProtocol; }

protected:
    CXMPProtocol* m_pXMPProtocol;
};

} // namespace varno_nkt
