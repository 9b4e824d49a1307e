/*
 * Runs a loopback FTDC front inside a reactor. CFrontAcceptor takes connections, holding them for
 * a delay when one is set, and CTestFront, as session factory, makes one FTDC session per channel.
 * HandleResponse then records each request, builds its answer in the one shared package m_answer,
 * and publishes the topic flows from the places the login asks for. Text commands come in through
 * Execute, which posts them as an event so that RunCommand is run by HandleEvent, like the front's
 * other events, and changes the same maps the sessions use. Each session has its own dialog flows,
 * while topic flows are shared by every session. CFrontChannel lets the silent switch drop writes
 * while reporting them done.
 */
#include "support/front/TestFront.h"

#include "ftdfield/FtdData.h"
#include "channelprotocol/ChannelProtocol.h"
#include "event/Reactor.h"
#include "flow/FieldSet.h"
#include "network/ConnecterManager.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCPubEndPoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace korv_front {

namespace {

// The TIDs the front handles specially; each answer goes out under the request's TID plus one.
constexpr uint32_t kTidDissemination = 0x5002;
constexpr uint32_t kTidLogin = 0x5010;
constexpr uint32_t kTidQueryLogin = 0x5012;
constexpr uint32_t kTidLogout = 0x5014;
constexpr uint32_t kTidDumpMemDb = 0x5001;
constexpr uint32_t kTidSubmitLocalInfo = 0x6003;
constexpr uint32_t kTidSubMarketData = 0x50c4;
constexpr uint32_t kTidUnSubMarketData = 0x50c6;

// Login answers and resume notices go on this series, which no client subscribes: only there
// does a client record the login's trading day and limits.
constexpr uint16_t kApartSeries = 0;

// The dialog series that CreateSession gives every session. ResumePlaces skips them, and a place
// notice never goes on them.
bool IsDialogSeries(uint16_t series) { return series == 1 || series == 4; }

// Answers and topic packages must fit the publish end point's 4032-byte body.
constexpr int kAnswerBody = 4032;
// Passed with kAnswerBody to ConstructAllocate. kFlowBlock is the block size each CCachedFlow is
// built with.
constexpr int kAnswerReserve = 1000;
constexpr int kFlowBlock = 1 << 20;

// Two digits per byte, high nibble first: "0a1F" gives {0x0a, 0x1f}. Any other character, spaces
// included, fails, and so does an odd count of digits. Empty text gives no bytes and succeeds.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return high < 0;
}

// "0x10" reads as 16 and "010" as 10. A bare "0x" has size 2, so it is read in base 10 and fails
// at 'x'. Out-of-range values fail through ERANGE, and a leading minus is accepted in decimal
// only.
bool ParseNumber(const std::string& text, long& value) {
    if (text.empty()) {
        return false;
    }
    // Decimal, or hexadecimal after 0x; a leading 0 does not make it octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    value = strtol(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0';
}

bool ParseSwitch(const std::string& text, bool& value) {
    if (text == "on") {
        value = true;
    } else if (text == "off") {
        value = false;
    } else {
        return false;
    }
    return true;
}

// The member must be a char array, since sizeof gives its full width. Longer text is cut and ends
// in a zero byte.
template <class T>
void CopyText(T& member, const char* text) {
    snprintf(member, sizeof member, "%s", text);
}

// Carries the command in and its reply out through the event pointer. It lives on Execute's stack,
// so the reply must be set before SendEvent returns.
struct TCommand {
    std::string line;
    std::string reply;
};

} // namespace

// Calls the base WriteImp directly, so raw bytes go out even while the front is silent. A full
// socket is retried up to 2000 times, 1 ms apart (about 2 s), before failing; a negative result
// fails at once, and a partial write continues from where it stopped.
bool CFrontChannel::WriteRaw(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    int idle = 0;
    while (done < bytes.size()) {
        int n = CTcpChannel::WriteImp(static_cast<int>(bytes.size() - done),
                                      reinterpret_cast<const char*>(bytes.data()) + done);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            // The socket is full; the raw bytes are few, so a short wait is enough.
            if (++idle > 2000) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// While silent it reports the whole length as written, so the stack takes the data as sent and it
// is dropped. m_silent points at the front's one atomic, so the switch acts on every channel
// together.
int CFrontChannel::WriteImp(int length, const char* data) {
    if (m_silent->load(std::memory_order_relaxed)) {
        return length;
    }
    return CTcpChannel::WriteImp(length, data);
}

// Runs until Accept returns null. errno is cleared first so that an older value cannot mark the
// process as out of descriptors. When it is out, GetIds stops offering the listening id until
// Resume, which OnSessionDisconnected calls.
int CFrontAcceptor::HandleInput() {
    // Several peers may be waiting; take them all.
    while (true) {
        errno = 0;
        CChannel* channel = m_server->Accept();
        if (channel == nullptr) {
            m_bOutOfDescriptors = errno == EMFILE || errno == ENFILE;
            break;
        }
        // The first held channel starts timer 1, and later ones join the same batch. All of them
        // are released together, so a channel accepted late in the window waits less than the
        // delay.
        if (m_nDelayMs > 0) {
            if (m_held.empty()) {
                SetTimer(1, m_nDelayMs);
            }
            m_held.push_back(channel);
            continue;
        }
        m_front->SendEvent(0x41901, 0, channel);
    }
    return 0;
}

// Killed first so the timer fires once per batch. The swap empties m_held before the channels are
// passed on, so a channel accepted afterwards starts a new timer.
void CFrontAcceptor::OnTimer(int timerId) {
    KillTimer(timerId);
    std::vector<CChannel*> held;
    held.swap(m_held);
    for (CChannel* channel : held) {
        m_front->SendEvent(0x41901, 0, channel);
    }
}

// Leaves readId untouched while out of descriptors, so the listener is not watched.
void CFrontAcceptor::GetIds(int* readId, int* /*writeId*/) {
    if (!m_bOutOfDescriptors) {
        *readId = m_server->GetId();
    }
}

// With port 0 in the options the name asks for a port the system chooses.
CTestFront::CTestFront(CReactor* reactor, const TFrontOptions& options)
    // The front keeps its own count of --max-sessions; the factory's would keep one more.
    : CSessionFactory(reactor, INT32_MAX),
      m_options(options),
      m_silent(options.silent),
      m_withhold(options.withhold),
      m_heartbeat(options.heartbeat),
      m_name(("tcp://127.0.0.1:" + std::to_string(options.port)).c_str(), true) {
    // One buffer for every answer and place notice. PreparePackage resets it, so each package must
    // be appended to its flow before the next is built.
    m_answer.ConstructAllocate(kAnswerBody, kAnswerReserve);
}

CTestFront::~CTestFront() = default;

// The server gets &m_silent so that its channels share the silent switch. Listen returns 0 when
// the socket has no id; otherwise it returns the port m_name reports.
int CTestFront::Listen() {
    m_server = std::make_unique<CFrontServer>(&m_name, &m_silent);
    if (m_server->GetId() < 0) {
        return 0;
    }
    m_acceptor = std::make_unique<CFrontAcceptor>(m_pReactor, m_server.get(), this,
                                                  m_options.acceptDelayMs);
    m_pReactor->RegisterIO(m_acceptor.get());
    return m_name.GetPort();
}

// Returns whatever RunCommand set; the reply is empty if the event was never handled.
std::string CTestFront::Execute(const std::string& line) {
    TCommand command{line, std::string()};
    SendEvent(EVENT_COMMAND, 0, &command);
    return command.reply;
}

int CTestFront::HandleEvent(int eventId, uint32_t param, void* pointer) {
    if (eventId == EVENT_COMMAND) {
        auto* command = static_cast<TCommand*>(pointer);
        command->reply = RunCommand(command->line);
        return 0;
    }
    // Checked before the factory makes a session. The refused channel is disconnected and deleted
    // here, never becomes a session, and is counted only in m_refused.
    if (eventId == varno_nkt::MSG_CHANNEL_ACCEPTED && m_options.maxSessions > 0 &&
        GetSessionCount() >= m_options.maxSessions && pointer != nullptr) {
        auto* channel = static_cast<CChannel*>(pointer);
        channel->Disconnect();
        delete channel;
        ++m_refused;
        return 0;
    }
    return CSessionFactory::HandleEvent(eventId, param, pointer);
}

// m_heartbeat is read at creation, so the heartbeat command changes only sessions made afterwards.
// Each new session gets fresh dialog flows for series 1 and 4, published from position 0.
CSession* CTestFront::CreateSession(std::unique_ptr<CChannel>& channel, int /*id*/) {
    auto* session = new CFTDCSession(m_pReactor, channel);
    session->SetRspHandler(this);
    if (m_heartbeat > 0) {
        session->SetHeartbeatTimeout(m_heartbeat);
    }
    if (m_options.noDelayFlags != 0) {
        session->SetTcpSendNoDelayFlag(m_options.noDelayFlags);
    }
    TSessionState& state = m_sessions[session];
    state.session = session;
    state.channel = static_cast<CFrontChannel*>(session->GetChannel());
    DialogFlow(state, 1);
    DialogFlow(state, 4);
    ++m_accepted;
    return session;
}

void CTestFront::OnSessionConnected(CSession* session) {
    CSessionFactory::OnSessionConnected(session);
}

// Deletes the session's dialog flows along with its state. Topic flows are shared and stay. Resume
// lets the acceptor watch the listener again after running out of descriptors.
void CTestFront::OnSessionDisconnected(CSession* session, int reason) {
    CSessionFactory::OnSessionDisconnected(session, reason);
    auto it = m_sessions.find(static_cast<CFTDCSession*>(session));
    if (it != m_sessions.end()) {
        // The session's end points are gone by now; its flows can go too.
        for (auto& dialog : it->second.dialogs) {
            delete dialog.second;
        }
        m_sessions.erase(it);
    }
    ++m_disconnects;
    m_lastReason = reason;
    if (m_acceptor != nullptr) {
        m_acceptor->Resume();
    }
}

CTestFront::TSessionState* CTestFront::Find(CFTDCSession* session) {
    auto it = m_sessions.find(session);
    return it == m_sessions.end() ? nullptr : &it->second;
}

// Made once per series and session, and published to that session from position 0 when made; later
// calls return the same flow.
varno_nkt::CCachedFlow* CTestFront::DialogFlow(TSessionState& state, uint16_t series) {
    auto it = state.dialogs.find(series);
    if (it != state.dialogs.end()) {
        return it->second;
    }
    auto* flow = new varno_nkt::CCachedFlow(false, 0, kFlowBlock, 0);
    state.dialogs[series] = flow;
    state.session->Publish(flow, series, 0);
    return flow;
}

// Made on first use, whether by publish, a login's places or an answer, and shared by all
// sessions. Nothing here deletes them, so counts last as long as the process.
varno_nkt::CCachedFlow* CTestFront::TopicFlow(uint16_t topic) {
    auto it = m_topics.find(topic);
    if (it != m_topics.end()) {
        return it->second;
    }
    auto* flow = new varno_nkt::CCachedFlow(false, 0, kFlowBlock, 0);
    m_topics[topic] = flow;
    return flow;
}

// Each series of a session expects the sequence number after the last one seen, starting at 1
// since received defaults to 0. A gap or repeat is counted but the package is still taken and
// becomes the new last. For example, 1, 2, 4 gives one error, and the next expected number is 5.
int CTestFront::HandleResponse(CFTDCPackage* package, CFTDCSession* session) {
    TSessionState* state = Find(session);
    if (state == nullptr || package->GetHeader() == nullptr) {
        return 0;
    }
    uint16_t series = package->GetSequenceSeries();
    uint32_t sequenceNo = package->GetSequenceNo();
    uint32_t& last = state->received[series];
    if (sequenceNo != last + 1) {
        ++m_sequenceErrors;
    }
    last = sequenceNo;
    ++m_requests;
    uint32_t tid = package->GetTransactionId();
    const auto* bytes = reinterpret_cast<const uint8_t*>(package->Address());
    // The whole package, header included, is kept for the "last" command.
    m_lastRequest[tid].assign(bytes, bytes + package->Length());
    ++m_requestCount[tid];
    const bool login = tid == kTidLogin || tid == kTidQueryLogin;
    std::vector<TResume> resumed;
    if (login) {
        ++m_logins;
        resumed = ResumePlaces(package);
        for (const TResume& r : resumed) {
            state->topics.insert(r.topic);
        }
    }
    // Withheld requests still get their topics published below, so a client receives flows without
    // a login answer.
    if (m_withhold) {
        ++m_withheld;
    } else {
        Answer(package, *state);
        // The place notice follows only the last package of a login. The places of every package
        // were already added to the session's topics.
        if (login && package->GetChain() == 'L') {
            AnnouncePlaces(*state, resumed, AnswerSeries(tid, series));
        }
    }
    // Runs after the answer and notice have been sent, so both precede any topic package.
    PublishTopics(*state, resumed);
    return 0;
}

// Worked cases, for a topic already holding 5 packages: SequenceNo -1 gives 5. Any place on
// another trading day gives 0. On the same day, 8 gives 5 and 3 gives 3.
std::vector<CTestFront::TResume> CTestFront::ResumePlaces(CFTDCPackage* request) {
    std::vector<TResume> resumed;
    // A client's counts belong to the trading day its login names: those of another day say
    // nothing of this front's flows, which it then receives from their start.
    CFTDKorvReqUserLoginField login;
    request->GetSingleField(&FtdDescribe<CFTDKorvReqUserLoginField>(), &login);
    const std::string day(login.TradingDay, strnlen(login.TradingDay, sizeof login.TradingDay));
    const bool otherDay = day != m_options.tradingDay;
    const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvDisseminationField>();
    varno_nkt::CFieldIterator it(request->Address() + request->GetHeaderLength(),
                                 request->GetTail(), &describe, false);
    for (; it.GetCurrent() != nullptr; it.Next()) {
        CFTDKorvDisseminationField position;
        it.Retrieve(&position);
        // The series is truncated to 16 bits, so a value above 65535 maps onto another topic.
        auto topic = static_cast<uint16_t>(position.SequenceSeries);
        if (IsDialogSeries(topic)) {
            continue;   // dialog topics start afresh with every session
        }
        const int count = TopicFlow(topic)->GetCount();
        int start = position.SequenceNo;
        if (start < 0) {
            start = count;   // only what is published from now on
        } else if (otherDay) {
            start = 0;
        } else if (start > count) {
            // Counts kept from another front of the same day, or from before this one started:
            // the client waits at the end.
            start = count;
        }
        resumed.push_back(TResume{topic, start});
    }
    return resumed;
}

void CTestFront::PublishTopics(TSessionState& state, const std::vector<TResume>& resumed) {
    for (const TResume& r : resumed) {
        state.session->Publish(TopicFlow(r.topic), r.topic, r.start);
    }
}

// Tells the client where each topic it resumes stands, so that it takes the next package of each
// whatever count it kept. Sent after the login answer, whose new trading day may set the client's
// counts back to 0, and before any package of those topics.
void CTestFront::AnnouncePlaces(TSessionState& state, const std::vector<TResume>& resumed,
                                uint16_t loginSeries) {
    if (resumed.empty()) {
        return;
    }
    // On a dialog topic the notice would take a place in the series and retire a request; on a
    // resumed topic it would take a place before the one it names.
    const uint16_t series =
        IsDialogSeries(loginSeries) || state.topics.count(loginSeries) != 0 ? kApartSeries
                                                                             : loginSeries;
    m_answer.PreparePackage(kTidDissemination, 'L');
    const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvDisseminationField>();
    for (const TResume& r : resumed) {
        CFTDKorvDisseminationField place;
        place.SequenceSeries = r.topic;
        place.SequenceNo = r.start;
        char* p = m_answer.AddField(describe.GetFieldID(),
                                    static_cast<uint16_t>(describe.GetStreamSize()));
        // AddField returns null when the body is full, and that place is left out without error.
        if (p != nullptr) {
            describe.StructToStream(&place, p, false);
        }
    }
    AppendAnswer(state, series);
    // The session sends its series in an order of its own: the login answer's series goes out
    // now, then the notice's, both ahead of the topics, which are published only afterwards.
    SendNow(state, loginSeries);
    if (series != loginSeries) {
        SendNow(state, series);
    }
}

// Does nothing when the session has no end point for the series.
void CTestFront::SendNow(TSessionState& state, uint16_t series) {
    if (varno_nkt::CFTDCPubEndPoint* endPoint =
            state.session->GetFTDCProtocol()->FindPubEndPoint(series)) {
        endPoint->PublishSend();
    }
}

// rsptopic overrides everything, logins included. Without it, logins go apart on series 0 unless
// loginroad is dialog, and other answers go back on the request's series.
uint16_t CTestFront::AnswerSeries(uint32_t tid, uint16_t requestSeries) const {
    if (m_rspTopic != 0) {
        return static_cast<uint16_t>(m_rspTopic);
    }
    if ((tid == kTidLogin || tid == kTidQueryLogin) && !m_loginsOnDialog) {
        return kApartSeries;
    }
    return requestSeries;
}

void CTestFront::AddRecord(uint16_t fieldId, const std::vector<uint8_t>& bytes) {
    char* p = m_answer.AddField(fieldId, static_cast<uint16_t>(bytes.size()));
    if (p != nullptr && !bytes.empty()) {
        memcpy(p, bytes.data(), bytes.size());
    }
}

// The message is cut to the width of ErrorMsg.
void CTestFront::AddRspInfo(int errorId, const std::string& message) {
    CFTDKorvRspInfoField info;
    info.ErrorID = errorId;
    CopyText(info.ErrorMsg, message.c_str());
    const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvRspInfoField>();
    char* p = m_answer.AddField(describe.GetFieldID(),
                                static_cast<uint16_t>(describe.GetStreamSize()));
    if (p != nullptr) {
        describe.StructToStream(&info, p, false);
    }
}

void CTestFront::Answer(CFTDCPackage* request, TSessionState& state) {
    uint32_t tid = request->GetTransactionId();
    const bool instrumentList = tid == kTidSubMarketData || tid == kTidUnSubMarketData;
    int requestId = request->GetRequestID();
    std::vector<std::vector<uint8_t>> instruments;
    if (instrumentList) {
        // Pages of one list are answered together, as the first page asked.
        auto found = state.lists.find(tid);
        const bool first = found == state.lists.end();
        TSessionState::TInstrumentList& list = state.lists[tid];
        if (first) {
            list.requestId = requestId;
        }
        const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvSubMarketDataField>();
        const int offset = request->GetFieldOffset();
        // The iterator is made only when the field offset lies within the package.
        if (request->Address() != nullptr && offset >= 0 && request->Length() >= offset) {
            varno_nkt::CFieldIterator it(request->Address() + offset, request->GetTail(),
                                         &describe, request->IsRawRecord());
            for (; it.GetCurrent() != nullptr; it.Next()) {
                list.records.emplace_back(it.GetCurrent(), it.GetCurrent() + it.GetSize());
            }
        }
        if (request->GetChain() == 'L') {
            requestId = list.requestId;
            instruments.swap(list.records);
            state.lists.erase(tid);
        }
    }
    // Only the last package of a request is answered; some requests have no answer at all.
    if (request->GetChain() != 'L' || tid == kTidDumpMemDb || tid == kTidSubmitLocalInfo) {
        return;
    }
    uint16_t series = request->GetSequenceSeries();

    m_answer.PreparePackage(tid + 1, 'L');
    m_answer.SetRequestID(requestId);
    TAnswerError error;
    auto e = m_errors.find(tid);
    if (e != m_errors.end()) {
        error = e->second;
    }
    // With no error set the message is "ok". An error id without text sends an empty message, and
    // "error TID 0 TEXT" sends id 0 with that text.
    AddRspInfo(error.errorId, error.message.empty() && error.errorId == 0 ? "ok" : error.message);

    // Reply records replace the front's own record but come after the RspInfo, which every answer
    // carries.
    auto r = m_replies.find(tid);
    if (r != m_replies.end()) {
        for (const TRecord& record : r->second) {
            AddRecord(record.fieldId, record.bytes);
        }
    } else if (tid == kTidLogin || tid == kTidQueryLogin) {
        CFTDKorvReqUserLoginField login;
        request->GetSingleField(&FtdDescribe<CFTDKorvReqUserLoginField>(), &login);
        CFTDKorvRspUserLoginField answer;
        CopyText(answer.TradingDay, m_options.tradingDay.c_str());
        // The UserID is copied from the request and its last byte forced to zero.
        memcpy(answer.UserID, login.UserID, sizeof answer.UserID);
        answer.UserID[sizeof answer.UserID - 1] = '\0';
        answer.UserType = '1';
        CopyText(answer.LoginTime, "09:15:00");
        CopyText(answer.TradingSystemName, "loopback test front");
        CopyText(answer.ActionDay, m_options.tradingDay.c_str());
        answer.DataCenterID = 1;
        const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvRspUserLoginField>();
        char* p = m_answer.AddField(describe.GetFieldID(),
                                    static_cast<uint16_t>(describe.GetStreamSize()));
        if (p != nullptr) {
            describe.StructToStream(&answer, p, false);
        }
    } else if (tid == kTidLogout) {
        CFTDKorvReqUserLogoutField logout;
        request->GetSingleField(&FtdDescribe<CFTDKorvReqUserLogoutField>(), &logout);
        CFTDKorvRspUserLogoutField answer;
        // The UserID is copied as the request gave it.
        memcpy(answer.UserID, logout.UserID, sizeof answer.UserID);
        const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvRspUserLogoutField>();
        char* p = m_answer.AddField(describe.GetFieldID(),
                                    static_cast<uint16_t>(describe.GetStreamSize()));
        if (p != nullptr) {
            describe.StructToStream(&answer, p, false);
        }
    } else if (instrumentList) {
        // The answer names the same instruments as the request.
        for (const std::vector<uint8_t>& record : instruments) {
            AddRecord(FtdDescribe<CFTDKorvSubMarketDataField>().GetFieldID(), record);
        }
    }
    AppendAnswer(state, AnswerSeries(tid, series));
    ++m_answered;
}

// An answer on a topic the session receives is numbered in that topic's sequence, so every
// session that receives the topic gets it; on any other series it is the session's own.
void CTestFront::AppendAnswer(TSessionState& state, uint16_t series) {
    varno_nkt::CCachedFlow* flow =
        state.topics.count(series) != 0 ? TopicFlow(series) : DialogFlow(state, series);
    flow->Append(m_answer.Address(), m_answer.Length());
}

// Words are split on whitespace. Each verb checks its count of arguments and their parsing, and
// any failing check falls through to "error unknown command".
std::string CTestFront::RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string word; in >> word;) {
        args.push_back(word);
    }
    bool on = false;
    long a = 0;
    long b = 0;
    long c = 0;

    if (verb == "stats") {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "ok sessions=%zu accepted=%ld logins=%ld requests=%ld answered=%ld withheld=%ld "
                 "seqerrors=%ld disconnects=%ld lastreason=%d refused=%ld",
                 m_sessions.size(), m_accepted, m_logins, m_requests, m_answered, m_withheld,
                 m_sequenceErrors, m_disconnects, m_lastReason, m_refused);
        return buf;
    }
    if (verb == "withhold" && args.size() == 1 && ParseSwitch(args[0], on)) {
        m_withhold = on;
        return "ok";
    }
    if (verb == "silent" && args.size() == 1 && ParseSwitch(args[0], on)) {
        m_silent = on;
        return "ok";
    }
    if (verb == "close" && args.empty()) {
        // The sessions are listed first so that the loop does not walk m_sessions while a
        // disconnect may change it.
        size_t n = m_sessions.size();
        std::vector<CFTDCSession*> live;
        for (auto& s : m_sessions) {
            live.push_back(s.first);
        }
        for (CFTDCSession* s : live) {
            s->Disconnect(0);
        }
        return "ok closed=" + std::to_string(n);
    }
    if (verb == "raw" && !args.empty()) {
        std::string hex;
        for (const std::string& w : args) {
            hex += w;
        }
        std::vector<uint8_t> bytes;
        if (!ParseHex(hex, bytes)) {
            return "error bad hex";
        }
        // Counts only the sessions where WriteRaw sent every byte.
        int written = 0;
        for (auto& s : m_sessions) {
            // What the stack has queued goes first, so the raw bytes land between frames.
            s.first->GetChannelProtocol()->Flush();
            written += s.second.channel->WriteRaw(bytes) ? 1 : 0;
        }
        return "ok sessions=" + std::to_string(written);
    }
    // The topic must be 0 to 65535. A COUNT of 0 publishes nothing and only reports the topic's
    // total.
    if (verb == "publish" && (args.size() == 3 || args.size() == 5) && ParseNumber(args[0], a) &&
        ParseNumber(args[1], b) && ParseNumber(args[2], c) && a >= 0 && a <= 0xFFFF && c >= 0) {
        long fieldId = 0;
        std::vector<uint8_t> bytes;
        bool withRecord = args.size() == 5;
        if (withRecord && (!ParseNumber(args[3], fieldId) || !ParseHex(args[4], bytes) ||
                           bytes.size() > kAnswerBody - 40)) {
            return "error bad record";
        }
        varno_nkt::CCachedFlow* flow = TopicFlow(static_cast<uint16_t>(a));
        // Built in a package of its own, so m_answer is untouched. Each copy is a single 'L'
        // package under the given TID.
        CFTDCPackage package;
        package.ConstructAllocate(kAnswerBody, kAnswerReserve);
        for (long i = 0; i < c; ++i) {
            package.PreparePackage(static_cast<uint32_t>(b), 'L');
            if (withRecord) {
                char* p = package.AddField(static_cast<uint16_t>(fieldId),
                                           static_cast<uint16_t>(bytes.size()));
                if (p != nullptr && !bytes.empty()) {
                    memcpy(p, bytes.data(), bytes.size());
                }
            }
            flow->Append(package.Address(), package.Length());
        }
        return "ok count=" + std::to_string(flow->GetCount());
    }
    // Stored as given; CreateSession applies it only to later sessions and only when it is above
    // 0.
    if (verb == "heartbeat" && args.size() == 1 && ParseNumber(args[0], a) && a >= 0) {
        m_heartbeat = static_cast<int>(a);
        return "ok";
    }
    // The message words are joined again with single spaces, so runs of spaces in the text are not
    // kept.
    if (verb == "error" && args.size() >= 2 && ParseNumber(args[0], a) && ParseNumber(args[1], b)) {
        std::string message;
        for (size_t i = 2; i < args.size(); ++i) {
            message += (i > 2 ? " " : "") + args[i];
        }
        // "error TID 0" without text removes the entry, which gives the default "ok" answer back.
        if (b == 0 && message.empty()) {
            m_errors.erase(static_cast<uint32_t>(a));
        } else {
            m_errors[static_cast<uint32_t>(a)] = TAnswerError{static_cast<int>(b), message};
        }
        return "ok";
    }
    if (verb == "reply" && args.size() >= 2 && ParseNumber(args[0], a)) {
        auto tid = static_cast<uint32_t>(a);
        if (args[1] == "clear" && args.size() == 2) {
            m_replies.erase(tid);
            return "ok";
        }
        std::vector<uint8_t> bytes;
        if (args.size() != 3 || !ParseNumber(args[1], b) || !ParseHex(args[2], bytes)) {
            return "error bad record";
        }
        // Records add up in command order until "reply TID clear".
        m_replies[tid].push_back(TRecord{static_cast<uint16_t>(b), bytes});
        return "ok";
    }
    if (verb == "last" && args.size() == 1 && ParseNumber(args[0], a)) {
        auto found = m_lastRequest.find(static_cast<uint32_t>(a));
        if (found == m_lastRequest.end()) {
            return "error none";
        }
        // Lowercase hex with no spaces, the bytes as the package arrived.
        std::string hex = "ok ";
        char digits[3];
        for (uint8_t byte : found->second) {
            snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }
    if (verb == "count" && args.size() == 1 && ParseNumber(args[0], a)) {
        auto found = m_requestCount.find(static_cast<uint32_t>(a));
        // A TID never received reports 0 rather than an error.
        return "ok count=" + std::to_string(found == m_requestCount.end() ? 0 : found->second);
    }
    // 0 restores answering on the request's own series.
    if (verb == "rsptopic" && args.size() == 1 && ParseNumber(args[0], a) && a >= 0 &&
        a <= 0xFFFF) {
        m_rspTopic = static_cast<int>(a);
        return "ok";
    }
    if (verb == "loginroad" && args.size() == 1 && (args[0] == "apart" || args[0] == "dialog")) {
        m_loginsOnDialog = args[0] == "dialog";
        return "ok";
    }
    return "error unknown command: " + line;
}

} // namespace korv_front
