// The chain of network factories: each serves one channel word and passes every other word on.
#pragma once

namespace varno_nkt {

class CServiceName;
class CServerBase;
class CClientBase;
class CChannel;
class CConnectAttempt;
struct TConnectFailure;

class CNetworkFactory {
public:
    CNetworkFactory() = default;
    CNetworkFactory(const CNetworkFactory&) = delete;
    CNetworkFactory& operator=(const CNetworkFactory&) = delete;
    virtual ~CNetworkFactory() = default;

    // Null when no factory serves the channel word (the terminal factory prints the fault) or the
    // service name is missing or invalid.
    virtual CServerBase* CreateServer(CServiceName* serviceName);
    // Blocks for the whole attempt; the client is gone afterwards. Null when nothing connected,
    // with the reason in failure when one is given.
    virtual CChannel* Connect(CServiceName* serviceName, TConnectFailure* failure = nullptr);
    virtual CClientBase* CreateClient(CServiceName* serviceName);
    // The attempt of Connect, for a caller that moves it on without blocking; one finished at
    // once, without a reason, when no client serves the name.
    virtual CConnectAttempt* Begin(CServiceName* serviceName);

    // The head of the chain: the factory registered last, or the terminal factory.
    static CNetworkFactory* GetInstance();
    // Puts this factory at the head. Only at load, before any framework thread starts.
    void Register();

    CNetworkFactory* GetNext() const { return m_next; }

protected:
    // True when the name is valid and its channel word is word, compared case-sensitively.
    static bool Serves(const CServiceName* serviceName, const char* word);

private:
    CNetworkFactory* m_next = nullptr;
};

} // namespace varno_nkt
