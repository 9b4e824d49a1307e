// One layer of a session's protocol stack and the interface of anything a layer hands packages to.
// The generic base lives beside the channel protocol, the bottom layer every stack stands on.
#pragma once

#include "event/EventHandler.h"
#include "flow/Package.h"

#include <cstdint>
#include <vector>

namespace varno_nkt {

class CProtocol;

// Receives the packages a layer hands up.
class CProtocolCallback {
public:
    // Negative on error.
    virtual int HandlePackage(CPackage* package, CProtocol* lower) = 0;
    virtual ~CProtocolCallback() = default;
};

// A layer strips its own header from what comes up and routes the rest by the id found in it;
// on the way down it puts its header into the room reserved in front of the package. Nothing is
// copied between layers. A stack runs on its session's reactor thread only and takes no lock.
class CProtocol : public CProtocolCallback, public CEventHandler {
public:
    // The layer owns both packages (either may be null) and releases them when destroyed.
    CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage, CPackage* sendPackage);
    ~CProtocol() override;

    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // The receive loop: every complete package of this layer in what the lower layer handed up.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    virtual void AttachLower(CProtocol* lower, int activeId);
    virtual void DetachLower(CProtocol* lower);
    // MakePackage, then every lower layer's Push.
    virtual int Send(CPackage* package, CProtocol* upper);
    // Routes one complete package upward by its active id.
    virtual int Pop(CPackage* package);
    // A malformed stream; layers override it to tell their owner.
    virtual int OnRecvErrorPackage(CPackage* package);
    // Layers with a header put it in front first.
    virtual int Push(CPackage* package, CProtocol* upper);
    virtual int MakePackage(CPackage* package, CProtocol* upper);

    // Receives packages whose active id matches no upper layer; not owned.
    void SetDefaultHandler(CProtocolCallback* handler) { m_pDefaultHandler = handler; }
    // The session told of failures by events; not owned.
    void SetOwner(CEventHandler* owner) { m_pOwner = owner; }

    CProtocolCallback* GetDefaultHandler() const { return m_pDefaultHandler; }
    CEventHandler* GetOwner() const { return m_pOwner; }
    int GetActiveID() const { return m_nActiveID; }
    int GetHeaderReserve() const { return m_nHeaderReserve; }
    const std::vector<CProtocol*>& GetLowers() const { return m_lowers; }
    const std::vector<CProtocol*>& GetUppers() const { return m_uppers; }

protected:
    // Sent synchronously, with this layer as the pointer; nothing without an owner.
    int NotifyOwner(int eventId, uint32_t param);

    CPackage* m_pRecvPackage;
    CPackage* m_pSendPackage;

private:
    void UnlinkUpper(CProtocol* upper);
    void UnlinkLower(CProtocol* lower);

    // Plain lists rather than an intrusive link: a layer may stand on several lower layers, and
    // one link field cannot sit in several upper lists at once.
    std::vector<CProtocol*> m_lowers;
    std::vector<CProtocol*> m_uppers;
    int m_nHeaderReserve;
    int m_nActiveID;
    CProtocolCallback* m_pDefaultHandler;
    CEventHandler* m_pOwner;
};

} // namespace varno_nkt
