// The loopback test front, built from the framework's own server side: a listener on 127.0.0.1,
// a session factory that turns accepted channels into FTDC sessions, fresh dialog flows per
// session, published topic flows shared by all sessions, and answers built as the engine builds
// its requests. Everything but the command reader runs on one reactor thread.
#pragma once

#include "event/EventHandler.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCPackage.h"
#include "network/ServiceName.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/SessionFactory.h"
#include "tcpnetwork/TcpChannel.h"
#include "tcpnetwork/TcpServer.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korv_front {

using varno_nkt::CChannel;
using varno_nkt::CFTDCPackage;
using varno_nkt::CFTDCSession;
using varno_nkt::CReactor;
using varno_nkt::CSession;

struct TFrontOptions {
    int port = 0;
    int heartbeat = 0;         // heartbeat timeout given to new sessions; 0 keeps the defaults
    int noDelayFlags = 0;      // CFTDCSession::SetTcpSendNoDelayFlag, 0: not called
    int maxSessions = 0;       // sessions kept at once; 0: as many as descriptors allow
    bool withhold = false;
    bool silent = false;
    // Milliseconds each accepted connection waits before the front makes it a session: a client
    // is connected by then, and the front's session is still to come.
    int acceptDelayMs = 0;
    std::string tradingDay = "20240105";
};

// A TCP channel whose writes can be swallowed (the front goes silent) or bypassed (raw bytes).
class CFrontChannel : public varno_nkt::CTcpChannel {
public:
    CFrontChannel(int socket, const std::atomic<bool>* silent)
        : CTcpChannel(socket), m_silent(silent) {}
    // Writes the bytes as they are, past the protocol stack; false when the socket failed.
    bool WriteRaw(const std::vector<uint8_t>& bytes);

protected:
    int WriteImp(int length, const char* data) override;

private:
    const std::atomic<bool>* m_silent;
};

// Listens with the system's whole backlog, so that many programs connecting at once are all
// taken at the first try.
class CFrontServer : public varno_nkt::CTcpServer {
public:
    CFrontServer(varno_nkt::CServiceName* name, const std::atomic<bool>* silent)
        : CTcpServer(name, INT_MAX), m_silent(silent) {}
    CChannel* CreateChannel(int socket) override { return new CFrontChannel(socket, m_silent); }

private:
    const std::atomic<bool>* m_silent;
};

class CTestFront;

// Watches the listening socket and hands each accepted channel to the factory.
class CFrontAcceptor : public varno_nkt::CEventHandler {
public:
    CFrontAcceptor(CReactor* reactor, CFrontServer* server, CTestFront* front, int delayMs)
        : CEventHandler(reactor), m_server(server), m_front(front), m_nDelayMs(delayMs) {}
    int HandleInput() override;
    void GetIds(int* readId, int* writeId) override;
    // The held connections become sessions, the front serving commands meanwhile.
    void OnTimer(int timerId) override;
    // A session has ended and given back its descriptor: connections waiting are taken again.
    void Resume() { m_bOutOfDescriptors = false; }

private:
    CFrontServer* m_server;
    CTestFront* m_front;
    int m_nDelayMs;
    std::vector<CChannel*> m_held;
    // No descriptor is left for a connection: the listener would be ready in every turn and
    // yield nothing, so it is not watched until a session ends.
    bool m_bOutOfDescriptors = false;
};

class CTestFront : public varno_nkt::CSessionFactory, public varno_nkt::CFtdcRspCallback {
public:
    enum { EVENT_COMMAND = 0x7F0001 };

    CTestFront(CReactor* reactor, const TFrontOptions& options);
    ~CTestFront() override;

    // Opens the listener; the chosen port, or 0 when it could not be opened.
    int Listen();

    // Runs one command line on the reactor thread (call from any other thread) and returns the
    // reply line.
    std::string Execute(const std::string& line);

    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int id) override;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    int HandleEvent(int eventId, uint32_t param, void* pointer) override;
    int HandleResponse(CFTDCPackage* package, CFTDCSession* session) override;

private:
    struct TSessionState {
        CFTDCSession* session = nullptr;
        CFrontChannel* channel = nullptr;
        std::map<uint16_t, varno_nkt::CCachedFlow*> dialogs;   // by series, owned
        std::map<uint16_t, uint32_t> received;                 // last SequenceNo by series
        // The topics its logins resumed: answers sent on one of them join the topic's flow.
        std::set<uint16_t> topics;
        // An instrument list in pages, by TID, until its last page: the first page's request ID
        // and the instrument records so far.
        struct TInstrumentList {
            int requestId = 0;
            std::vector<std::vector<uint8_t>> records;
        };
        std::map<uint32_t, TInstrumentList> lists;
    };
    struct TAnswerError {
        int errorId = 0;
        std::string message;
    };
    struct TRecord {
        uint16_t fieldId;
        std::vector<uint8_t> bytes;
    };

    // A topic that a login resumes and the place from which the front sends it.
    struct TResume {
        uint16_t topic;
        int start;
    };

    std::string RunCommand(const std::string& line);
    TSessionState* Find(CFTDCSession* session);
    varno_nkt::CCachedFlow* DialogFlow(TSessionState& state, uint16_t series);
    varno_nkt::CCachedFlow* TopicFlow(uint16_t topic);
    std::vector<TResume> ResumePlaces(CFTDCPackage* request);
    void PublishTopics(TSessionState& state, const std::vector<TResume>& resumed);
    void AnnouncePlaces(TSessionState& state, const std::vector<TResume>& resumed,
                        uint16_t loginSeries);
    // Hands what is queued on this series of the session to its channel at once.
    void SendNow(TSessionState& state, uint16_t series);
    uint16_t AnswerSeries(uint32_t tid, uint16_t requestSeries) const;
    void Answer(CFTDCPackage* request, TSessionState& state);
    void AppendAnswer(TSessionState& state, uint16_t series);
    void AddRspInfo(int errorId, const std::string& message);
    void AddRecord(uint16_t fieldId, const std::vector<uint8_t>& bytes);

    TFrontOptions m_options;
    std::atomic<bool> m_silent;
    bool m_withhold;
    int m_heartbeat;
    int m_rspTopic = 0;
    bool m_loginsOnDialog = false;   // login answers on their dialog topic, not apart
    varno_nkt::CServiceName m_name;
    std::unique_ptr<CFrontServer> m_server;
    std::unique_ptr<CFrontAcceptor> m_acceptor;
    std::map<CFTDCSession*, TSessionState> m_sessions;
    std::map<uint16_t, varno_nkt::CCachedFlow*> m_topics;   // owned, live for the process
    std::map<uint32_t, TAnswerError> m_errors;              // by request TID
    std::map<uint32_t, std::vector<TRecord>> m_replies;     // by request TID
    std::map<uint32_t, std::vector<uint8_t>> m_lastRequest; // whole package, by request TID
    std::map<uint32_t, long> m_requestCount;                // by request TID
    CFTDCPackage m_answer;

    long m_accepted = 0;
    long m_logins = 0;
    long m_requests = 0;
    long m_answered = 0;
    long m_withheld = 0;
    long m_sequenceErrors = 0;
    long m_disconnects = 0;
    long m_refused = 0;   // connections closed for --max-sessions
    int m_lastReason = -1;
};

} // namespace korv_front
