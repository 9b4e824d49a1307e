// Pieces the session and factory tests share: recording callbacks and subscribers, and a pair of
// connected loopback channels.
#pragma once

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/Session.h"
#include "network/ServiceName.h"
#include "network/SessionFactory.h"
#include "support/FtdcBytes.h"
#include "support/ManualClock.h"
#include "support/ReactorRunner.h"
#include "tcpnetwork/TcpServer.h"

#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korv_test {

// A clock that moves only when a test moves it, installed at the first call for the rest of the
// process: the shared connect thread reads the clock at every turn and never ends, so no clock it
// has seen may go away.
inline CManualClock& ProcessClock() {
    static CManualClock* clock = new CManualClock(1000LL * 1000000, 1700000000LL * 1000000);
    return *clock;
}

// Moves the process clock on and returns the new monotonic time in milliseconds.
inline int64_t Advance(int64_t ms) {
    ProcessClock().AdvanceMilliseconds(ms);
    return ProcessClock().MonotonicMicroseconds() / 1000;
}

// A factory that makes FTDC sessions over what it connects, its fronts tried in order, and counts
// the sessions made and lost.
class CCountingFactory : public varno_nkt::CSessionFactory {
public:
    explicit CCountingFactory(varno_nkt::CReactor* reactor) : CSessionFactory(reactor, 1) {
        SetRandomStart(false);
    }
    varno_nkt::CSession* CreateSession(std::unique_ptr<varno_nkt::CChannel>& channel,
                                       int) override {
        return new varno_nkt::CFTDCSession(GetReactor(), channel);
    }
    void OnSessionConnected(varno_nkt::CSession* session) override {
        CSessionFactory::OnSessionConnected(session);
        connected++;
    }
    void OnSessionDisconnected(varno_nkt::CSession* session, int reason) override {
        CSessionFactory::OnSessionDisconnected(session, reason);
        lost++;
    }
    std::atomic<int> connected{0};
    std::atomic<int> lost{0};
};

class CRecordingCallback : public varno_nkt::CSessionCallback {
public:
    void OnSessionConnected(varno_nkt::CSession*) override {}
    void OnSessionDisconnected(varno_nkt::CSession*, int reason) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reasons.push_back(reason);
    }
    void OnSessionWarning(varno_nkt::CSession*, int event, int parameter) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_warnings.emplace_back(event, parameter);
    }

    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reasons;
    }
    std::vector<std::pair<int, int>> Warnings() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_warnings;
    }
    bool Ended() { return !Reasons().empty(); }

private:
    std::mutex m_lock;
    std::vector<int> m_reasons;
    std::vector<std::pair<int, int>> m_warnings;
};

// Keeps what it receives as bytes, read by the test's own decoder.
class CRecordingSubscriber : public varno_nkt::CFTDCSubscriber {
public:
    explicit CRecordingSubscriber(uint16_t series) : m_series(series) {}

    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return m_received; }
    void HandleMessage(varno_nkt::CFTDCPackage* package) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_packages.push_back(ReadFtdc(package->Address(), package->Length()));
        m_received++;
    }

    std::vector<TFtdcView> Packages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packages;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packages.size();
    }

private:
    uint16_t m_series;
    int m_received = 0;
    std::mutex m_lock;
    std::vector<TFtdcView> m_packages;
};

class CRecordingRspHandler : public varno_nkt::CFtdcRspCallback {
public:
    int HandleResponse(varno_nkt::CFTDCPackage* package, varno_nkt::CFTDCSession*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_packages.push_back(ReadFtdc(package->Address(), package->Length()));
        return 0;
    }
    std::vector<TFtdcView> Packages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packages;
    }

private:
    std::mutex m_lock;
    std::vector<TFtdcView> m_packages;
};

// Two connected loopback channels: the connecting end and the accepted end.
struct TChannelPair {
    varno_nkt::CChannel* client = nullptr;
    varno_nkt::CChannel* server = nullptr;
};

inline TChannelPair ConnectLoopbackPair() {
    TChannelPair pair;
    varno_nkt::CServiceName listenName("tcp://127.0.0.1:0", true);
    varno_nkt::CTcpServer server(&listenName);
    std::string location = "tcp://127.0.0.1:" + std::to_string(listenName.GetPort());
    varno_nkt::CServiceName target(location.c_str());
    pair.client = varno_nkt::CNetworkFactory::GetInstance()->Connect(&target);
    pollfd p = {server.GetId(), POLLIN, 0};
    if (pair.client != nullptr && poll(&p, 1, 5000) == 1) {
        pair.server = server.Accept();
    }
    return pair;
}

// Makes an FTDC session on the runner's reactor thread and has the reactor serve it.
inline varno_nkt::CFTDCSession* StartSession(CReactorRunner& runner, varno_nkt::CChannel* channel,
                                             varno_nkt::CSessionCallback* callback) {
    varno_nkt::CFTDCSession* session = nullptr;
    runner.Run([&] {
        session =
            new varno_nkt::CFTDCSession(runner.Reactor(), varno_nkt::CChannelHandOver(channel));
        session->SetCallback(callback);
        runner.Reactor()->RegisterIO(session);
    });
    return session;
}

// Asks a live session to end and waits for its callback; the session then deletes itself.
inline bool EndSession(CReactorRunner& runner, varno_nkt::CSession* session,
                       CRecordingCallback& callback) {
    // Checked on the reactor's thread: the session is deleted there right after its callback.
    runner.Run([session, &callback] {
        if (!callback.Ended()) {
            session->Disconnect(0);
        }
    });
    return WaitFor([&callback] { return callback.Ended(); });
}

} // namespace korv_test
