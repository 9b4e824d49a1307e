// An application of its own: both libraries in one program, each logged in to the front given
// on the command line, the market-data one subscribed to an instrument. Ends with 0 when all
// three answers arrived without error.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Collects named events from the API callback threads and lets main block until one of them has
// arrived.
class CEvents {
public:
    // Adding a name already in the set changes nothing, and notify_all wakes every waiter so each
    // can check its own name.
    void Note(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.insert(event);
        m_changed.notify_all();
    }
    // The predicate checks the set, so an event noted before Wait starts still counts. Wait gives
    // up after 30 seconds and prints the name that never came.
    bool Wait(const std::string& event) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool seen = m_changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return m_events.count(event) != 0; });
        if (!seen) {
            std::printf("consumer: no %s\n", event.c_str());
        }
        return seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_events;
};

// Shared by both SPIs; it is only touched through Note and Wait, which lock the mutex.
CEvents events;

// A null info pointer counts as success.
bool Ok(const CFTDKorvRspInfoField* info) { return info == nullptr || info->ErrorID == 0; }

class CTraderSpi : public CKorvFtdcTraderSpi {
public:
    void OnFrontConnected() override { events.Note("trader connected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* info, int,
                        bool) override {
        events.Note(Ok(info) ? "trader login" : "trader refused");
    }
};

class CMdSpi : public CKorvFtdcMduserSpi {
public:
    void OnFrontConnected() override { events.Note("md connected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* info, int,
                        bool) override {
        events.Note(Ok(info) ? "md login" : "md refused");
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField*, CFTDKorvRspInfoField* info, int,
                            bool) override {
        events.Note(Ok(info) ? "md subscribed" : "md subscription refused");
    }
};

} // namespace

// argv[1] is the front address used by both APIs; argv[2] is the flow folder given to both factory
// calls.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: %s tcp://host:port <flow folder/>\n", argv[0]);
        return 2;
    }
    int major = 0;
    int minor = 0;
    std::printf("consumer: %s\n", CKorvFtdcTraderApi::GetVersion(major, minor));

    CTraderSpi traderSpi;
    CMdSpi mdSpi;
    CKorvFtdcTraderApi* trader = CKorvFtdcTraderApi::CreateFtdcTraderApi(argv[2]);
    CKorvFtdcMduserApi* md = CKorvFtdcMduserApi::CreateFtdcMduserApi(argv[2]);
    trader->RegisterSpi(&traderSpi);
    md->RegisterSpi(&mdSpi);
    trader->RegisterFront(argv[1]);
    md->RegisterFront(argv[1]);
    // Set before Init, like the front registration.
    md->SubscribeMarketDataTopic(100, 2);
    trader->Init();
    md->Init();

    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "consumer");
    // && short-circuits, so each step runs only if the one before it succeeded. The trader must be
    // logged in before the market-data connection is waited for.
    bool ok = events.Wait("trader connected") && trader->ReqUserLogin(&login, 1) == 0 &&
              events.Wait("trader login");
    ok = ok && events.Wait("md connected") && md->ReqUserLogin(&login, 1) == 0 &&
         events.Wait("md login");
    CFTDKorvSubMarketDataField sub;
    sub.ExchangeID = '1';
    std::strcpy(sub.StockCode, "10000001");
    // The subscription uses request ID 2, separate from the logins' 1.
    ok = ok && md->ReqSubMarketData(&sub, 2) == 0 && events.Wait("md subscribed");

    // Both APIs are released whether or not the steps succeeded.
    md->Release();
    trader->Release();
    std::printf("consumer: %s\n", ok ? "done" : "failed");
    // Exit codes: 0 when all steps succeeded, 1 when any failed, 2 for bad usage.
    return ok ? 0 : 1;
}
