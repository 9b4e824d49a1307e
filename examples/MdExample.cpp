// A small market-data program: connects to a front (the bundled test front when no address is
// given), logs in, subscribes a few instruments, prints the depth market data it receives and
// ends.
//
//   korv_md_example                                   the bundled test front
//   korv_md_example tcp://host:port user password [topic [instrument...]]
//   korv_md_example --bundled <front program>
//
// An instrument is its exchange character followed by its code: "110000001" is code 10000001
// of exchange '1'.
#include "BundledFront.h"
#include "KorvFtdcMduserApi.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The topic the front publishes depth market data on, unless one is given.
constexpr int kMarketDataTopic = 100;
// Depth records the program waits for before it ends.
constexpr int kDepthRecords = 3;

// The callbacks run on the API's own thread; each records what happened under m_mutex and wakes
// m_done, while Run waits on the main thread with a time limit.
class CExampleSpi : public CKorvFtdcMduserSpi {
public:
    // Because m_events keeps every name noted, an event that arrived before the wait began still
    // counts at once; otherwise, after the timeout, it prints which event was missing and returns
    // false.
    bool WaitFor(const std::string& event, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return m_events.count(event) != 0; })) {
            std::printf("md example: no %s within %d s\n", event.c_str(), seconds);
            return false;
        }
        return true;
    }
    bool WaitForDepth(int count, int seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return m_depthCount >= count; })) {
            std::printf("md example: %d of %d depth records within %d s\n", m_depthCount, count,
                        seconds);
            return false;
        }
        return true;
    }

    void OnFrontConnected() override { Note("OnFrontConnected"); }
    // Only printed: no event is noted, so a wait in progress runs to its timeout.
    void OnFrontDisconnected(int nReason) override {
        std::printf("md example: front lost, reason 0x%x\n", static_cast<unsigned>(nReason));
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField* pLogin, CFTDKorvRspInfoField* pInfo, int,
                        bool) override {
        std::printf("md example: login %s, trading day %s\n", Outcome(pInfo).c_str(),
                    pLogin ? pLogin->TradingDay : "-");
        // A missing pInfo counts as success; a nonzero ErrorID notes "login refused", which
        // nothing waits for, so WaitFor("login") times out and Run fails.
        Note(pInfo == nullptr || pInfo->ErrorID == 0 ? "login" : "login refused");
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField* pSub, CFTDKorvRspInfoField* pInfo,
                            int nRequestID, bool bIsLast) override {
        std::printf("md example: subscription %d of exchange %c, %s %s\n", nRequestID,
                    pSub && pSub->ExchangeID ? pSub->ExchangeID : '-', pSub ? pSub->StockCode : "-",
                    Outcome(pInfo).c_str());
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the answer flagged last counts, so a SubMarketData call for several instruments
        // adds one to m_subscribed however many answers it brings.
        if (bIsLast) {
            ++m_subscribed;
            m_done.notify_all();
        }
    }
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* p) override {
        std::printf("md example: depth %c %s at %s: last %.4f, bid %.4f x %d, ask %.4f x %d\n",
                    p->ExchangeID, p->StockCode, p->UpdateTime, p->LastPrice, p->BidPrice1,
                    p->Bidvolume1, p->AskPrice1, p->AskVolume1);
        // Flushed before the lock is taken, so the line is out before the main thread can wake and
        // print its own.
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_depthCount;
        m_done.notify_all();
    }
    void OnRspUserLogout(CFTDKorvRspUserLogoutField*, CFTDKorvRspInfoField* pInfo, int,
                         bool) override {
        std::printf("md example: logout %s\n", Outcome(pInfo).c_str());
        Note("logout");
    }
    // Only printed, so the request it refuses fails by the timeout of whatever waits for it.
    void OnRspError(CFTDKorvRspInfoField* pInfo, int nRequestID, bool) override {
        std::printf("md example: request %d refused: %s\n", nRequestID, Outcome(pInfo).c_str());
    }

    // Silent on timeout, unlike WaitFor; Run prints the message itself.
    bool WaitForSubscriptions(int count, int seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return m_subscribed >= count; });
    }

private:
    static std::string Outcome(const CFTDKorvRspInfoField* pInfo) {
        if (pInfo == nullptr) {
            return "without response information";
        }
        // ErrorMsg may fill its array with no terminator, so strnlen stops at the array's size.
        return "ErrorID " + std::to_string(pInfo->ErrorID) + " \"" +
               std::string(pInfo->ErrorMsg, strnlen(pInfo->ErrorMsg, sizeof(pInfo->ErrorMsg))) +
               "\"";
    }
    // Flushes first so the callback's printed line shows before anything the woken main thread
    // prints.
    void Note(const std::string& event) {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.insert(event);
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::set<std::string> m_events;
    int m_subscribed = 0;
    int m_depthCount = 0;
};

template <size_t N>
void Copy(char (&target)[N], const char* text) {
    // snprintf cuts the text to N - 1 characters and always ends it with a terminator, so a long
    // user or password is truncated.
    std::snprintf(target, N, "%s", text);
}

// bundled: the front to tell what to publish, null against a real front.
int Run(const std::string& address, const char* user, const char* password, int topic,
        std::vector<std::string> instruments, CBundledFront* bundled) {
    // A fresh folder for the API's flow files, removed with everything in it before Run returns.
    char folder[] = "/tmp/korv-md-example-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::printf("md example: cannot create a flow folder\n");
        return 1;
    }
    const std::string flowPath = std::string(folder) + "/";

    int major = 0;
    int minor = 0;
    const char* version = CKorvFtdcMduserApi::GetVersion(major, minor);
    std::printf("md example: %s (%d.%d), front %s, topic %d\n", version, major, minor,
                address.c_str(), topic);
    CExampleSpi spi;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
    api->RegisterSpi(&spi);
    // Copied because RegisterFront takes a non-const char pointer.
    std::string front = address;
    api->RegisterFront(&front[0]);
    api->SubscribeMarketDataTopic(topic, 2); // only what is published from now on
    api->Init();

    // Each step runs only if every earlier one succeeded; the first failure skips the rest and
    // goes straight to Release.
    bool ok = spi.WaitFor("OnFrontConnected");
    if (ok) {
        CFTDKorvReqUserLoginField login;
        Copy(login.UserID, user);
        Copy(login.Password, password);
        Copy(login.UserProductInfo, "md example");
        // Request IDs 1, 2 and 3 are used for login, subscription and logout.
        std::printf("md example: ReqUserLogin returns %d\n", api->ReqUserLogin(&login, 1));
        ok = spi.WaitFor("login");
    }
    if (ok) {
        // The pointers point into Run's own copy of the instruments, which outlives the
        // SubMarketData call.
        std::vector<char*> codes;
        for (std::string& instrument : instruments) {
            codes.push_back(&instrument[0]);
        }
        std::printf("md example: SubMarketData of %d instruments returns %d\n",
                    static_cast<int>(codes.size()),
                    api->SubMarketData(codes.data(), static_cast<int>(codes.size()), 2));
        ok = spi.WaitForSubscriptions(1, 10);
        if (!ok) {
            std::printf("md example: no subscription answer within 10 s\n");
        }
    }
    if (ok && bundled != nullptr) {
        // The test front publishes only what it is told: one record per instrument, a few times.
        for (int i = 0; ok && i < kDepthRecords; ++i) {
            // Cycles through the instruments; main and RunBundled never pass an empty list. With
            // the three defaults each gets one record, and the third (i = 2) has last 0.12, bid
            // 0.119 x 30 and ask 0.121 x 15.
            const std::string& instrument = instruments[static_cast<size_t>(i) % instruments.size()];
            ok = bundled->PublishDepth(topic, instrument.c_str(), 0.1 + 0.01 * i, 0.099 + 0.01 * i,
                                       10 * (i + 1), 0.101 + 0.01 * i, 5 * (i + 1));
        }
    }
    if (ok) {
        // The test front has already published, so 10 s is enough; a real front publishes on its
        // own schedule, so it gets 60 s.
        ok = spi.WaitForDepth(kDepthRecords, bundled != nullptr ? 10 : 60);
    }
    if (ok) {
        CFTDKorvReqUserLogoutField logout;
        Copy(logout.UserID, user);
        std::printf("md example: ReqUserLogout returns %d\n", api->ReqUserLogout(&logout, 3));
        ok = spi.WaitFor("logout");
    }
    // Stops and joins the thread the callbacks run on, so no callback follows.
    api->Release();
    // The error_code overload reports a failed removal there instead of throwing, and the result
    // does not depend on it.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::printf("md example: %s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}

// Exchange character followed by the code, two on exchange '1' and one on '2'.
const std::vector<std::string> kInstruments = {"110000001", "110000002", "210000003"};

int RunBundled(const char* program) {
    CBundledFront bundled;
    if (!bundled.Start(program)) {
        std::printf("md example: the bundled front %s did not start\n", program);
        return 1;
    }
    const int rc = Run(bundled.Address(), "example", "example", kMarketDataTopic, kInstruments,
                       &bundled);
    // Stopped here so the front ends before the result is returned; Stop resets its handles, so
    // the later call from the destructor does nothing more.
    bundled.Stop();
    return rc;
}

} // namespace

int main(int argc, char** argv) {
#ifdef KORV_BUNDLED_FRONT
    if (argc == 1) {
        return RunBundled(KORV_BUNDLED_FRONT);
    }
#endif
    if (argc == 3 && std::strcmp(argv[1], "--bundled") == 0) {
        return RunBundled(argv[2]);
    }
    if (argc >= 4) {
        // atoi gives 0 for a topic that is not a number.
        const int topic = argc >= 5 ? std::atoi(argv[4]) : kMarketDataTopic;
        // Instruments start at argv[5]; with four or five arguments the range is empty and the
        // defaults take its place.
        std::vector<std::string> instruments(argv + (argc >= 6 ? 5 : argc), argv + argc);
        if (instruments.empty()) {
            instruments = kInstruments;
        }
        return Run(argv[1], argv[2], argv[3], topic, instruments, nullptr);
    }
    // Any other argument count prints the usage and exits with 2, distinct from the 1 of a failed
    // run.
    std::printf("usage: %s tcp://host:port user password [topic [instrument...]]\n"
                "       %s --bundled <front program>\n",
                argv[0], argv[0]);
    return 2;
}
