/*
 * Links protocol layers into a stack and moves packages through it. Each layer keeps plain lists
 * of its lower and upper layers; AttachLower fills them, and DetachLower or the destructor empties
 * them on both sides. Going down, Send builds the layer's header with MakePackage and hands the
 * package to every lower layer's Push. Coming up, HandlePackage cuts the lower layer's bytes into
 * this layer's packages through m_pRecvPackage, and Pop hands each one to the upper layer with the
 * matching active id, or else to the default handler.
 */
#include "channelprotocol/Protocol.h"

#include "event/EventMonitor.h"

#include <algorithm>

namespace varno_nkt {

namespace {
constexpr char kPopFailedReport[] =
    "CProtocol::%s, Package pop failed, handle error package, len[%d], PackageLen[%d] !";
constexpr char kHandlePackageName[] = "varno_nkt::CProtocol::HandlePackage";

bool Contains(const std::vector<CProtocol*>& list, const CProtocol* layer) {
    return std::find(list.begin(), list.end(), layer) != list.end();
}
} // namespace

CProtocol::CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage,
                     CPackage* sendPackage)
    : CEventHandler(reactor),
      m_pRecvPackage(recvPackage),
      m_pSendPackage(sendPackage),
      m_nHeaderReserve(headerReserve),
      m_nActiveID(0),
      m_pDefaultHandler(nullptr),
      m_pOwner(nullptr) {}

CProtocol::~CProtocol() {
    // Both directions: a layer that outlives this one must not keep a pointer to it.
    for (CProtocol* lower : m_lowers) {
        lower->UnlinkUpper(this);
    }
    for (CProtocol* upper : m_uppers) {
        upper->UnlinkLower(this);
    }
    if (m_pRecvPackage != nullptr) {
        m_pRecvPackage->Release();
    }
    if (m_pSendPackage != nullptr) {
        m_pSendPackage->Release();
    }
}

void CProtocol::UnlinkUpper(CProtocol* upper) {
    auto it = std::find(m_uppers.begin(), m_uppers.end(), upper);
    if (it != m_uppers.end()) {
        m_uppers.erase(it);
    }
}

void CProtocol::UnlinkLower(CProtocol* lower) {
    auto it = std::find(m_lowers.begin(), m_lowers.end(), lower);
    if (it != m_lowers.end()) {
        m_lowers.erase(it);
    }
}

void CProtocol::AttachLower(CProtocol* lower, int activeId) {
    if (lower == nullptr || lower == this) {
        return;
    }
    // The id is what the lower layer's Pop compares with each package's active id. The reserve
    // grows by the lower's reserve as it stands now, so a lower layer must be attached to its own
    // lowers first for their headers to count. For example, 2 bytes here over a lower layer with 6
    // gives 8.
    m_nActiveID = activeId;
    m_nHeaderReserve += lower->m_nHeaderReserve;
    if (Contains(m_lowers, lower)) {
        return;
    }
    m_lowers.push_back(lower);
    lower->m_uppers.push_back(this);
}

void CProtocol::DetachLower(CProtocol* lower) {
    if (lower == nullptr || !Contains(m_lowers, lower)) {
        return;
    }
    UnlinkLower(lower);
    // This layer itself, not the first one with its id: another layer under the same id would
    // otherwise be unlinked while this one stayed behind.
    lower->UnlinkUpper(this);
}

int CProtocol::Send(CPackage* package, CProtocol* upper) {
    int r = MakePackage(package, upper);
    if (r < 0) {
        return r;
    }
    // A copy: a lower layer's failure may have its session detach layers before we return.
    std::vector<CProtocol*> lowers = m_lowers;
    for (CProtocol* lower : lowers) {
        lower->Push(package, this);
    }
    return 0;
}

int CProtocol::Push(CPackage* package, CProtocol* upper) { return Send(package, upper); }

int CProtocol::MakePackage(CPackage* package, CProtocol*) { return package->MakePackage(); }

int CProtocol::Pop(CPackage* package) {
    int id = package->GetActiveID();
    for (CProtocol* upper : m_uppers) {
        // The first matching upper wins and gets the package with this layer's header popped,
        // while the default handler below gets it with the header still in front.
        if (upper->m_nActiveID == id) {
            package->Pop(package->GetValidHeaderLength());
            return upper->HandlePackage(package, this);
        }
    }
    if (m_pDefaultHandler != nullptr) {
        return m_pDefaultHandler->HandlePackage(package, this);
    }
    return 0;
}

int CProtocol::OnRecvErrorPackage(CPackage*) { return 0; }

int CProtocol::HandlePackage(CPackage* package, CProtocol*) {
    if (m_pRecvPackage == nullptr) {
        return 0;
    }
    int r = 0;
    // Example: the layer below hands up 30 bytes holding one 12-byte package and the start of
    // another. The first is handed up and popped, then ValidPackage gives -1 for the 18 bytes
    // left, the loop breaks, and those bytes stay with the lower layer for its next read.
    while (package->Length() > 0) {
        m_pRecvPackage->ShareBuffer(package);
        int len = m_pRecvPackage->ValidPackage();
        if (len == -1) {
            break;
        }
        // A package of no bytes would never be consumed and the loop would not end.
        if (len <= 0) {
            m_pRecvPackage->ReleaseBuffer();
            OnRecvErrorPackage(package);
            return len < 0 ? len : -2;
        }
        r = Pop(m_pRecvPackage);
        if (r < 0) {
            m_pRecvPackage->ReleaseBuffer();
            return r;
        }
        // A package's bytes are consumed from the lower package only after the upper layers have
        // handled it, so a refusal leaves them in place.
        if (package->Pop(len) == nullptr) {
            m_pRecvPackage->ReleaseBuffer();
            OnRecvErrorPackage(package);
            CEventMonitor::Instance().Report(LOG_CRITICAL, "protocol", kPopFailedReport,
                                             kHandlePackageName, len, package->Length());
            return -2;
        }
        m_pRecvPackage->ReleaseBuffer();
    }
    m_pRecvPackage->ReleaseBuffer();
    return r;
}

int CProtocol::NotifyOwner(int eventId, uint32_t param) {
    if (m_pOwner == nullptr) {
        return 0;
    }
    return m_pOwner->SendEvent(eventId, param, this);
}

} // namespace varno_nkt
