// The listening side of a transport: hands out a channel for each peer that arrives.
#pragma once

namespace varno_nkt {

class CChannel;
class CServiceName;

class CServerBase {
public:
    // The service name is not owned and must outlive the server.
    explicit CServerBase(CServiceName* serviceName) : m_serviceName(serviceName) {}
    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;
    virtual ~CServerBase() = default;

    // A new channel for one waiting peer, or null.
    virtual CChannel* Accept() = 0;
    // What the reactor watches for a new peer, as a handler's GetIds names it (EventHandler.h);
    // negative when the server could not be opened.
    virtual int GetId() = 0;

    CServiceName* GetServiceName() const { return m_serviceName; }

private:
    CServiceName* m_serviceName;
};

} // namespace varno_nkt
