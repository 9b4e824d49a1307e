// A small trading program: connects to a front (the bundled test front unless an address is
// given), logs in, sends an order and a query, prints what comes back, logs out and ends.
//
//   korv_trader_example                                the bundled test front
//   korv_trader_example tcp://host:port [user password]
//   korv_trader_example --bundled <front program>
#include "BundledFront.h"
#include "KorvFtdcTraderApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace {

// Callbacks arrive on the library's threads; the main thread waits for them by name.
class CExampleSpi : public CKorvFtdcTraderSpi {
public:
    // Returns as soon as Note has recorded the named event, even if it came before this call,
    // because recorded names are never removed. The predicate is rechecked on every wake-up, and
    // after the given seconds the call prints a notice and returns false.
    bool WaitFor(const std::string& event, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return m_events.count(event) != 0; })) {
            std::printf("example: no %s within %d s\n", event.c_str(), seconds);
            return false;
        }
        return true;
    }

    void OnFrontConnected() override { Note("OnFrontConnected"); }
    void OnQryFrontConnected() override { Note("OnQryFrontConnected"); }
    // Nothing is noted here, so a lost front shows up only as the pending WaitFor timing out.
    void OnFrontDisconnected(int nReason) override {
        std::printf("example: trading front lost, reason 0x%x\n", static_cast<unsigned>(nReason));
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField* pLogin, CFTDKorvRspInfoField* pInfo, int,
                        bool) override {
        // A null login record prints "-" for both texts instead of dereferencing.
        std::printf("example: login %s, trading day %s, system \"%s\"\n", Outcome(pInfo).c_str(),
                    pLogin ? pLogin->TradingDay : "-", pLogin ? pLogin->TradingSystemName : "-");
        Note("OnRspUserLogin");
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* pInfo, int,
                             bool) override {
        std::printf("example: query login (made by the library) %s\n", Outcome(pInfo).c_str());
        Note("OnRspQueryUserLogin");
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField* pOrder, CFTDKorvRspInfoField* pInfo,
                          int nRequestID, bool) override {
        std::printf("example: order %d %s, local ID %s\n", nRequestID, Outcome(pInfo).c_str(),
                    pOrder ? pOrder->OrderLocalID : "-");
        Note("OnRspOrderInsert");
    }
    void OnRtnOrder(CFTDKorvOrderField*) override { std::printf("example: order return\n"); }
    void OnRspQryInvestorAccount(CFTDKorvInvestorAccountField* pAccount,
                                 CFTDKorvRspInfoField* pInfo, int nRequestID,
                                 bool bIsLast) override {
        std::printf("example: account query %d %s, available %.2f%s\n", nRequestID,
                    Outcome(pInfo).c_str(), pAccount ? pAccount->Available : 0.0,
                    bIsLast ? " (last)" : "");
        // The account answer may come in several responses; only the last one marks the event, so
        // the main thread waits for the whole answer.
        if (bIsLast) {
            Note("OnRspQryInvestorAccount");
        }
    }
    void OnRspUserLogout(CFTDKorvRspUserLogoutField*, CFTDKorvRspInfoField* pInfo, int,
                         bool) override {
        std::printf("example: logout %s\n", Outcome(pInfo).c_str());
        Note("OnRspUserLogout");
    }
    // A refusal notes no event, so the step waiting on that request ends by time-out and the run
    // fails.
    void OnRspError(CFTDKorvRspInfoField* pInfo, int nRequestID, bool) override {
        std::printf("example: request %d refused: %s\n", nRequestID, Outcome(pInfo).c_str());
    }

private:
    // ErrorMsg may fill its array without a terminator, so strnlen caps the text at the array
    // size. A null pInfo yields a fixed phrase instead.
    static std::string Outcome(const CFTDKorvRspInfoField* pInfo) {
        if (pInfo == nullptr) {
            return "without response information";
        }
        return "ErrorID " + std::to_string(pInfo->ErrorID) + " \"" +
               std::string(pInfo->ErrorMsg, strnlen(pInfo->ErrorMsg, sizeof(pInfo->ErrorMsg))) +
               "\"";
    }
    // Flushing first makes the callback's printed line appear before the woken main thread prints
    // anything. The insert happens under the lock, so WaitFor cannot miss it between its check and
    // its wait.
    void Note(const std::string& event) {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.insert(event);
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::set<std::string> m_events;
};

// snprintf keeps at most N-1 characters and always terminates, so a 20-character text copied into
// char[16] keeps its first 15.
template <size_t N>
void Copy(char (&target)[N], const char* text) {
    std::snprintf(target, N, "%s", text);
}

// Each stage runs only if the previous one succeeded. Release and the folder removal run either
// way, and the result is 0 only when logout was answered.
int Run(const std::string& address, const char* user, const char* password) {
    // The counter and resume files go into a folder of their own.
    char folder[] = "/tmp/korv-example-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why folder is a writable array rather than a
    // pointer to a literal.
    if (mkdtemp(folder) == nullptr) {
        std::printf("example: cannot create a flow folder\n");
        return 1;
    }
    // The trailing slash puts the library's file names inside the new folder rather than beside
    // it.
    const std::string flowPath = std::string(folder) + "/";

    int major = 0;
    int minor = 0;
    const char* version = CKorvFtdcTraderApi::GetVersion(major, minor);
    std::printf("example: %s (%d.%d), front %s\n", version, major, minor, address.c_str());
    CExampleSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
    api->RegisterSpi(&spi);
    // Copies are taken because the registration calls take a non-const char*.
    std::string front = address;
    std::string qryFront = address;
    api->RegisterFront(&front[0]);
    api->RegisterQryFront(&qryFront[0]);
    api->SubscribePrivateTopic(2); // only what is new from now on
    api->Init();

    bool ok = spi.WaitFor("OnFrontConnected");
    if (ok) {
        CFTDKorvReqUserLoginField login;
        Copy(login.UserID, user);
        Copy(login.Password, password);
        Copy(login.UserProductInfo, "example");
        // The login first collects this machine's terminal information, which takes a moment.
        std::printf("example: ReqUserLogin returns %d\n", api->ReqUserLogin(&login, 1));
        // The query-login wait starts only after OnRspUserLogin has arrived, through the &&
        // short-circuit.
        ok = spi.WaitFor("OnRspUserLogin", 30) && spi.WaitFor("OnRspQueryUserLogin");
    }
    if (ok) {
        CFTDKorvReqOrderInsertField order;
        Copy(order.InvestorID, user);
        order.ExchangeID = '1';
        Copy(order.StockCode, "10000001");
        order.OrderType = '1';
        order.PriceType = '2';
        order.UserOrderLocalID = 1;
        order.Volume = 1;
        order.Price = 0.1234;
        // Request IDs 1 to 4 are distinct, so each printed response can be matched to its request.
        std::printf("example: ReqOrderInsert returns %d\n", api->ReqOrderInsert(&order, 2));
        CFTDKorvReqQryInvestorAccountField query;
        Copy(query.InvestorID, user);
        std::printf("example: ReqQryInvestorAccount returns %d\n",
                    api->ReqQryInvestorAccount(&query, 3));
        // Both requests are sent before either wait, so their answers may arrive in any order; the
        // event set keeps both.
        ok = spi.WaitFor("OnRspOrderInsert") && spi.WaitFor("OnRspQryInvestorAccount");
    }
    if (ok) {
        CFTDKorvReqUserLogoutField logout;
        Copy(logout.UserID, user);
        std::printf("example: ReqUserLogout returns %d\n", api->ReqUserLogout(&logout, 4));
        ok = spi.WaitFor("OnRspUserLogout");
    }
    // The facade is released before its flow folder is deleted, on success and failure alike.
    api->Release();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(folder, ignored);
    std::printf("example: %s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}

int RunBundled(const char* program) {
    CBundledFront bundled;
    if (!bundled.Start(program)) {
        std::printf("example: the bundled front %s did not start\n", program);
        return 1;
    }
    // The bundled front is stopped whatever Run returns.
    const int rc = Run(bundled.Address(), "example", "example");
    bundled.Stop();
    return rc;
}

} // namespace

// The --bundled test comes before the argc == 4 case, so "--bundled prog a" starts the bundled
// front instead of treating "--bundled" as an address. With no arguments, the compiled-in front is
// used only when KORV_BUNDLED_FRONT is defined.
int main(int argc, char** argv) {
#ifdef KORV_BUNDLED_FRONT
    if (argc == 1) {
        return RunBundled(KORV_BUNDLED_FRONT);
    }
#endif
    if (argc >= 3 && std::strcmp(argv[1], "--bundled") == 0) {
        return RunBundled(argv[2]);
    }
    // Two arguments use the user and password "example". Three arguments without --bundled fall
    // through to the usage text and exit code 2.
    if (argc == 2 || argc == 4) {
        return Run(argv[1], argc == 4 ? argv[2] : "example", argc == 4 ? argv[3] : "example");
    }
    std::printf("usage: %s tcp://host:port [user password]\n"
                "       %s --bundled <front program>\n",
                argv[0], argv[0]);
    return 2;
}
