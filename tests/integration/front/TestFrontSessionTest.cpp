// The test front seen from the framework's own client side: an FTDC session on a reactor thread
// logs in on its dialog flow and hears the front's switches as the engine would.
#include "support/FrontProcess.h"
#include "support/WireDecoder.h"
#include "support/WireRecords.h"

#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "flow/FieldSet.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/SessionFactory.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace korv_test;

namespace {

// Default wait in milliseconds for journal predicates; waits that expect nothing to arrive pass a
// shorter one so that a false result comes back quickly.
constexpr int kWait = 5000;

// Everything the client side hears, copied out of the reactor thread.
struct TJournal {
    // Guards all three vectors below: the reactor thread writes them and the test thread reads
    // them, so every read outside WaitFor takes this lock too.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TBytes> dialog;     // packages of series 1, in order
    std::vector<TBytes> others;     // packages that reached the response handler
    std::vector<int> disconnects;   // reasons

    template <class P>
    bool WaitFor(P predicate, int ms = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return predicate(); });
    }
    // Reads Length() bytes from Address() before taking the lock, so the journal keeps its own
    // copy of the package after the handler returns.
    void Add(std::vector<TBytes>& to, const varno_nkt::CFTDCPackage* package) {
        const auto* p = reinterpret_cast<const uint8_t*>(package->Address());
        std::lock_guard<std::mutex> lock(mutex);
        to.emplace_back(p, p + package->Length());
        changed.notify_all();
    }
};

// Subscribes to series 1 and so receives what the front sends on the dialog flow; the count it
// reports grows by one for each package it handles.
class CDialogSubscriber : public varno_nkt::CFTDCSubscriber {
public:
    explicit CDialogSubscriber(TJournal& journal) : m_journal(journal) {}
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return 1; }
    int GetReceivedCount() override { return m_count; }
    void HandleMessage(varno_nkt::CFTDCPackage* package) override {
        ++m_count;
        m_journal.Add(m_journal.dialog, package);
    }

private:
    TJournal& m_journal;
    int m_count = 0;
};

class CClient : public varno_nkt::CEventHandler,
                public varno_nkt::CSessionCallback,
                public varno_nkt::CFtdcRspCallback {
public:
    CClient(varno_nkt::CReactor* reactor, TJournal& journal)
        : CEventHandler(reactor), m_journal(journal), m_subscriber(journal),
          m_dialog(false, 0, 1 << 16, 0) {
        m_request.ConstructAllocate(4000, 1000);
    }

    // Runs body on the reactor thread and waits.
    void Call(std::function<void()> body) { SendEvent(1, 0, &body); }
    // Runs the std::function whose address Call passed in; this relies on SendEvent returning only
    // after this handler has run, because body lives on Call's stack.
    int HandleEvent(int, uint32_t, void* pointer) override {
        (*static_cast<std::function<void()>*>(pointer))();
        return 0;
    }

    // Only the channel is made on the test thread, and false means no channel; the session is
    // built and wired on the reactor thread, and the by-reference lambda captures stay valid
    // because Call waits.
    bool Connect(const std::string& location, int heartbeat) {
        varno_nkt::CServiceName name(location.c_str());
        varno_nkt::CChannel* channel = varno_nkt::CNetworkFactory::GetInstance()->Connect(&name);
        if (channel == nullptr) {
            return false;
        }
        Call([&] {
            m_session =
                new varno_nkt::CFTDCSession(m_pReactor, varno_nkt::CChannelHandOver(channel));
            m_session->SetCallback(this);
            m_session->SetRspHandler(this);
            // A heartbeat of 0 or less leaves the session's own timeout untouched.
            if (heartbeat > 0) {
                m_session->SetHeartbeatTimeout(heartbeat);
            }
            // The subscriber, the dialog flow as series 1 and the callbacks are all in place
            // before the session is handed to the reactor for IO.
            m_session->RegisterSubscriber(&m_subscriber);
            m_session->Publish(&m_dialog, 1, 0);
            m_pReactor->RegisterIO(m_session);
        });
        return true;
    }

    // Reuses m_request for each login: one login field, then one dissemination field each for
    // topics 1 and 4 at SequenceNo 0, then the whole package goes onto the published dialog flow
    // for the session to send.
    void Login(int requestId, const char* user) {
        Call([&] {
            m_request.PreparePackage(wire::kTidReqUserLogin, 'L');
            m_request.SetRequestID(requestId);
            CFTDKorvReqUserLoginField login;
            strcpy(login.UserID, user);
            strcpy(login.Password, "secret");
            Add(login);
            for (int topic : {1, 4}) {
                CFTDKorvDisseminationField position;
                position.SequenceSeries = topic;
                position.SequenceNo = 0;
                Add(position);
            }
            m_dialog.Append(m_request.Address(), m_request.Length());
        });
    }

    void OnSessionConnected(varno_nkt::CSession*) override {}
    // Clears m_session so that a later Close does not disconnect a session that is already gone;
    // the reason is recorded under the journal lock.
    void OnSessionDisconnected(varno_nkt::CSession*, int reason) override {
        m_session = nullptr;
        std::lock_guard<std::mutex> lock(m_journal.mutex);
        m_journal.disconnects.push_back(reason);
        m_journal.changed.notify_all();
    }
    void OnSessionWarning(varno_nkt::CSession*, int, int) override {}
    // Receives packages that no subscriber took, such as the login answer on the default road.
    int HandleResponse(varno_nkt::CFTDCPackage* package, varno_nkt::CFTDCSession*) override {
        m_journal.Add(m_journal.others, package);
        return 0;
    }

    // Does nothing when the session has already disconnected.
    void Close() {
        Call([&] {
            if (m_session != nullptr) {
                m_session->Disconnect(0);
            }
        });
    }

private:
    // Reserves GetStreamSize() bytes under the record's field id in m_request and serializes the
    // struct into that space.
    template <class T>
    void Add(const T& record) {
        const varno_nkt::CFieldDescribe& d = FtdDescribe<T>();
        char* p = m_request.AddField(d.GetFieldID(), static_cast<uint16_t>(d.GetStreamSize()));
        d.StructToStream(&record, p, false);
    }

    TJournal& m_journal;
    CDialogSubscriber m_subscriber;
    varno_nkt::CCachedFlow m_dialog;
    varno_nkt::CFTDCPackage m_request;
    // Null until Connect and again after a disconnect; it is only touched on the reactor thread.
    varno_nkt::CFTDCSession* m_session = nullptr;
};

struct FrontSession : ::testing::Test {
    // The order matters: front first, then the client on the reactor, then the reactor thread, the
    // connect, and finally a wait until the front counts one session.
    void Open(const std::vector<std::string>& frontArgs = {}, int heartbeat = 0) {
        ASSERT_TRUE(front.Start(frontArgs));
        client = std::make_unique<CClient>(&reactor, journal);
        ASSERT_TRUE(reactor.Create());
        ASSERT_TRUE(client->Connect(front.Location(), heartbeat));
        ASSERT_TRUE(front.WaitStat("sessions", 1));
    }
    // Closes and waits up to 1 s for the disconnect, then stops and joins the reactor before the
    // client is destroyed, so that no reactor callback can reach a freed client.
    void TearDown() override {
        if (client) {
            client->Close();
            journal.WaitFor([&] { return !journal.disconnects.empty(); }, 1000);
        }
        reactor.Stop(0);
        reactor.Join();
        client.reset();
        if (HasFailure()) {
            fprintf(stderr, "front output:\n%s\n", front.Output().c_str());
        }
    }

    CFrontProcess front;
    varno_nkt::CSelectReactor reactor;
    TJournal journal;
    std::unique_ptr<CClient> client;
};

// The login answer passes no subscriber: it reaches the response handler, where an engine records
// the login's trading day. On the dialog road it comes through the dialog subscriber instead.
TEST_F(FrontSession, LoginIsAnsweredPastTheSubscribersOrThroughTheDialogOne) {
    Open({"--trading-day", "20240311"});
    client->Login(31, "u0042");
    // The first answer goes to the response handler, and the dialog subscriber stays empty.
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.others.empty(); })) << front.Output();

    TBytes bytes;
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        bytes = journal.others[0];
        EXPECT_TRUE(journal.dialog.empty());
    }
    // Read twice: by the framework's own codec and by the independent decoder.
    varno_nkt::CFTDCPackage package;
    package.AttachData(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
    // ValidPackage must span all the copied bytes: one whole package, nothing trailing.
    ASSERT_EQ(package.ValidPackage(), static_cast<int>(bytes.size()));
    EXPECT_EQ(package.GetTransactionId(), wire::kTidRspUserLogin);
    EXPECT_EQ(package.GetRequestID(), 31);
    EXPECT_EQ(package.GetChain(), 'L');
    CFTDKorvRspInfoField info;
    ASSERT_GT(package.GetSingleField(&FtdDescribe<CFTDKorvRspInfoField>(), &info), 0);
    EXPECT_EQ(info.ErrorID, 0);
    CFTDKorvRspUserLoginField login;
    ASSERT_GT(package.GetSingleField(&FtdDescribe<CFTDKorvRspUserLoginField>(), &login), 0);
    EXPECT_STREQ(login.UserID, "u0042");
    EXPECT_STREQ(login.TradingDay, "20240311");

    TFtdcPackage p;
    std::string error;
    ASSERT_TRUE(DecodeFtdc(bytes, p, &error)) << error;
    // On the default road the answer carries series 0, number 1.
    EXPECT_EQ(p.header.sequenceSeries, 0);
    EXPECT_EQ(p.header.sequenceNo, 1u);
    EXPECT_EQ(p.Count(wire::kFidRspInfo), 1u);
    EXPECT_EQ(p.Count(wire::kFidRspUserLogin), 1u);

    // Switches the front to answering logins on the dialog flow.
    ASSERT_TRUE(front.Command("loginroad dialog"));
    client->Login(32, "u0042");
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.dialog.empty(); })) << front.Output();
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        ASSERT_TRUE(DecodeFtdc(journal.dialog[0], p, &error)) << error;
        // The second answer adds nothing to the response handler's list.
        EXPECT_EQ(journal.others.size(), 1u);
    }
    EXPECT_EQ(p.header.transactionId, wire::kTidRspUserLogin);
    EXPECT_EQ(p.header.sequenceSeries, 1);
    // It is the first package on series 1, hence number 1 even though it is the second login.
    EXPECT_EQ(p.header.sequenceNo, 1u);
    EXPECT_EQ(p.header.requestId, 32u);
    EXPECT_EQ(front.Stat("logins"), 2);
    EXPECT_EQ(front.Stat("seqerrors"), 0);
}

TEST_F(FrontSession, WithheldLoginStaysUnanswered) {
    Open({"--withhold"});
    client->Login(1, "u1");
    ASSERT_TRUE(front.WaitStat("withheld", 1));
    // The short 300 ms wait is expected to time out, since no answer may arrive while withholding.
    EXPECT_FALSE(journal.WaitFor([&] { return !journal.others.empty(); }, 300));
    ASSERT_TRUE(front.Command("withhold off"));
    client->Login(2, "u1");
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.others.empty(); }));
}

TEST_F(FrontSession, FrontCloseIsALostConnection) {
    Open();
    ASSERT_TRUE(front.Command("close"));
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.disconnects.empty(); }));
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.disconnects, std::vector<int>{0x1001});
}

// With a heartbeat timeout of 4 the client asks for a frame every second and drops the link
// after more than 4 seconds without one; a silent front gets dropped.
TEST_F(FrontSession, SilentFrontIsDroppedByHeartbeatSlow) {
    // A heartbeat timeout of 4 on the client session.
    Open({}, 4);
    client->Login(1, "u1");
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.others.empty(); }));
    // Heartbeats keep an idle link up past the timeout.
    EXPECT_FALSE(journal.WaitFor([&] { return !journal.disconnects.empty(); }, 5500));

    ASSERT_TRUE(front.Command("silent on"));
    // The 10 s limit leaves room for the more-than-4-second silence to be noticed.
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.disconnects.empty(); }, 10000));
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.disconnects, std::vector<int>{0x2001});
}

TEST_F(FrontSession, RawMalformedBytesDropTheClient) {
    Open();
    // Sends these bytes as they are; the client must drop the link with the reason checked below.
    ASSERT_TRUE(front.Command("raw 02 01 00 00"));
    ASSERT_TRUE(journal.WaitFor([&] { return !journal.disconnects.empty(); }));
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.disconnects, std::vector<int>{0x2003});
}

} // namespace
