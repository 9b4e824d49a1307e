#include "network/NetworkFactory.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ConnectAttempt.h"
#include "network/ServiceName.h"

#include <cstring>
#include <memory>
#include <new>

namespace varno_nkt {

namespace {

// Never destroyed: the connect thread may still ask the chain while statics are torn down.
CNetworkFactory*& Head() {
    static CNetworkFactory* head = nullptr;
    return head;
}

CNetworkFactory* Terminal() {
    static CNetworkFactory* terminal = new CNetworkFactory;
    return terminal;
}

// The terminal factory's answer. An invalid name has printed its fault when it was parsed.
void ReportUnserved(const CServiceName* serviceName) {
    if (serviceName != nullptr && serviceName->IsValid()) {
        NKT_RUNTIME_ERROR(text::kUnknownChannel);
    }
}

} // namespace

CNetworkFactory* CNetworkFactory::GetInstance() {
    if (Head() == nullptr) {
        Head() = Terminal();
    }
    return Head();
}

void CNetworkFactory::Register() {
    // A second registration would close the chain into a loop.
    for (CNetworkFactory* f = GetInstance(); f != nullptr; f = f->m_next) {
        if (f == this) {
            return;
        }
    }
    m_next = GetInstance();
    Head() = this;
}

bool CNetworkFactory::Serves(const CServiceName* serviceName, const char* word) {
    return serviceName != nullptr && serviceName->IsValid() &&
           strcmp(serviceName->GetChannel(), word) == 0;
}

CServerBase* CNetworkFactory::CreateServer(CServiceName* serviceName) {
    if (m_next != nullptr) {
        return m_next->CreateServer(serviceName);
    }
    ReportUnserved(serviceName);
    return nullptr;
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* serviceName) {
    if (m_next != nullptr) {
        return m_next->CreateClient(serviceName);
    }
    ReportUnserved(serviceName);
    return nullptr;
}

CChannel* CNetworkFactory::Connect(CServiceName* serviceName, TConnectFailure* failure) {
    // A missing client has told its reason when it was refused. The client and the channel go
    // also when memory runs out in the attempt, which the connect thread survives.
    std::unique_ptr<CClientBase> client(CreateClient(serviceName));
    if (client == nullptr) {
        return nullptr;
    }
    CChannel* channel = client->Connect(serviceName);
    if (failure != nullptr) {
        try {
            *failure = client->GetFailure();
        } catch (const std::bad_alloc&) {
            if (channel != nullptr) {
                channel->Disconnect();
                delete channel;
            }
            throw;
        }
    }
    return channel;
}

CConnectAttempt* CNetworkFactory::Begin(CServiceName* serviceName) {
    std::unique_ptr<CClientBase> client(CreateClient(serviceName));
    if (client == nullptr) {
        return new CConnectAttempt(nullptr, nullptr, TConnectFailure());
    }
    return client->Begin(serviceName);
}

} // namespace varno_nkt
