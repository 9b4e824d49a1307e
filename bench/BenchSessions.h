// Two FTDC sessions over a loopback TCP connection, each on its own reactor thread, for the
// session benchmarks.
#pragma once

#include "event/SelectReactor.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "ftdprotocol/FTDCSession.h"
#include "tcpnetwork/TcpServer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korv_bench {

// A subscriber that takes every package in sequence and hands it to a function.
class CBenchSubscriber : public varno_nkt::CFTDCSubscriber {
public:
    // The series is what GetSequenceSeries reports; the benchmarks pass the topic number the other
    // session publishes under, e.g. 7 for the pings the server echoes.
    CBenchSubscriber(uint16_t series, std::function<void(varno_nkt::CFTDCPackage*)> onPackage)
        : m_series(series), m_onPackage(std::move(onPackage)) {}
    // The phase number is ignored, so nothing here changes when the session reports a new phase.
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_series; }
    // Reports how many packages this subscriber has taken, which starts at zero for each new
    // subscriber.
    int GetReceivedCount() override { return m_count; }
    // The count goes up before the function runs, so a function that reads Count sees the current
    // package already counted.
    void HandleMessage(varno_nkt::CFTDCPackage* package) override {
        ++m_count;
        m_onPackage(package);
    }
    int Count() const { return m_count; }

private:
    uint16_t m_series;
    int m_count = 0;
    std::function<void(varno_nkt::CFTDCPackage*)> m_onPackage;
};

// Runs a function on a reactor's thread and waits for it.
class CBenchCall : public varno_nkt::CEventHandler {
public:
    explicit CBenchCall(varno_nkt::CReactor* reactor) : CEventHandler(reactor) {}
    // Body is copied onto this stack frame and its address is passed as the event's pointer, so
    // the copy must still exist when HandleEvent calls it; Run depends on SendEvent returning only
    // after that.
    void Run(const std::function<void()>& body) {
        std::function<void()> copy = body;
        SendEvent(1, 0, &copy);
    }
    // The event carries the caller's pointer itself, so the caller keeps the function alive until
    // the reactor has run it.
    void Post(std::function<void()>* body) { PostEvent(1, 0, body); }
    // Every event is taken as a pointer to a std::function, whatever its id and parameter.
    int HandleEvent(int, uint32_t, void* pointer) override {
        (*static_cast<std::function<void()>*>(pointer))();
        return 0;
    }
};

// Client and server sessions over one loopback connection, not yet started.
struct TSessionPair : varno_nkt::CSessionCallback {
    varno_nkt::CSelectReactor clientReactor;
    varno_nkt::CSelectReactor serverReactor;
    varno_nkt::CFTDCSession* client = nullptr;
    varno_nkt::CFTDCSession* server = nullptr;
    // These are created only after both sessions are registered, and Close uses them only when
    // Open has succeeded.
    std::unique_ptr<CBenchCall> clientCall;
    std::unique_ptr<CBenchCall> serverCall;

    // Port 0 lets the system pick a free port, which is read back for the client's address. Accept
    // is tried up to 1000 times, 1 ms apart, so about one second. A nonzero noDelayFlags goes to
    // both sessions; 0 leaves their default.
    bool Open(int noDelayFlags) {
        varno_nkt::CServiceName name("tcp://127.0.0.1:0", true);
        varno_nkt::CTcpServer listener(&name);
        if (listener.GetId() < 0) {
            return false;
        }
        std::string location = "tcp://127.0.0.1:" + std::to_string(name.GetPort());
        varno_nkt::CServiceName target(location.c_str());
        varno_nkt::CChannel* clientChannel = varno_nkt::CNetworkFactory::GetInstance()->Connect(&target);
        varno_nkt::CChannel* serverChannel = nullptr;
        for (int i = 0; i < 1000 && clientChannel != nullptr && serverChannel == nullptr; ++i) {
            serverChannel = listener.Accept();
            if (serverChannel == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The listener goes out of scope either way, so only an accepted connection outlives Open.
        if (clientChannel == nullptr || serverChannel == nullptr) {
            delete clientChannel;
            delete serverChannel;
            return false;
        }
        client = new varno_nkt::CFTDCSession(&clientReactor,
                                             varno_nkt::CChannelHandOver(clientChannel));
        server = new varno_nkt::CFTDCSession(&serverReactor,
                                             varno_nkt::CChannelHandOver(serverChannel));
        if (noDelayFlags != 0) {
            client->SetTcpSendNoDelayFlag(noDelayFlags);
            server->SetTcpSendNoDelayFlag(noDelayFlags);
        }
        // One callback serves both sessions; OnSessionDisconnected tells them apart by pointer.
        client->SetCallback(this);
        server->SetCallback(this);
        clientReactor.RegisterIO(client);
        serverReactor.RegisterIO(server);
        clientCall = std::make_unique<CBenchCall>(&clientReactor);
        serverCall = std::make_unique<CBenchCall>(&serverReactor);
        return true;
    }

    // The server reactor is created only when the client reactor was.
    bool Start() { return clientReactor.Create() && serverReactor.Create(); }

    void OnSessionConnected(varno_nkt::CSession*) override {}
    void OnSessionWarning(varno_nkt::CSession*, int, int) override {}
    // Runs on the ended session's own thread, right before it deletes itself.
    void OnSessionDisconnected(varno_nkt::CSession* session, int) override {
        if (session == client) {
            client = nullptr;
            // These flags are atomic because they are set on a session's reactor thread and polled
            // by Close on the caller's thread.
            clientGone = true;
        } else if (session == server) {
            server = nullptr;
            serverGone = true;
        }
    }

    // Ends the client session (the server follows when it sees the end), then stops the loops.
    void Close() {
        if (clientCall) {
            // Disconnect runs on the client reactor's thread, so the session is touched only from
            // that thread.
            clientCall->Run([this] {
                if (client != nullptr) {
                    client->Disconnect(0);
                }
            });
            // Waits up to 5000 × 1 ms, about five seconds, for both sessions to end. The reactors
            // are stopped either way.
            for (int i = 0; i < 5000 && !(clientGone && serverGone); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Both loops are told to stop before either is joined.
        clientReactor.Stop(0);
        serverReactor.Stop(0);
        clientReactor.Join();
        serverReactor.Join();
        // The call handlers go only after the joins, so neither reactor can still deliver an event
        // to them.
        clientCall.reset();
        serverCall.reset();
    }

    std::atomic<bool> clientGone{false};
    std::atomic<bool> serverGone{false};
};

} // namespace korv_bench
