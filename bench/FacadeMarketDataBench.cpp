// Depth market data through the market-data facade from the raw front, on a subscribed topic
// (counter file kept) and on a topic without subscriber, beside a plain socket reading the same
// bytes and checking the same numbers. Every sequence number is checked; prints messages per
// second and CPU per message of the receiving side, each with its raw baseline and their ratio.
//
//   build/bench/FacadeMarketDataBench [messages]     (default 200000 per topic)
#include "KorvFtdcMduserApi.h"
#include "RawFront.h"

#include <cstdlib>
#include <string>

namespace {

using namespace korv_bench;

constexpr int kSubscribedTopic = 100;
constexpr int kFreeTopic = 200;

// Counts the depth records and checks that each package of the topic is the next in number.
class CMarketSpi : public CKorvFtdcMduserSpi {
public:
    std::atomic<long> connected{0}, loggedIn{0}, received{0}, disorder{0};
    int topic = 0;
    long next = 1;

    void OnFrontConnected() override { ++connected; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++loggedIn;
    }
    void OnPackageStart(int nTopicID, int nSequenceNo) override {
        if (nTopicID != topic || nSequenceNo != next) {
            ++disorder;
        }
        next = static_cast<long>(nSequenceNo) + 1;
    }
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* p) override {
        if (p == nullptr || p->StockCode[0] != '1') {
            ++disorder;
        }
        received.fetch_add(1, std::memory_order_release);
    }
};

bool WaitUntil(const std::atomic<long>& value, long target, int timeoutMs) {
    TClock::time_point end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (value.load(std::memory_order_acquire) < target) {
        if (TClock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct TRate {
    double perSecond = 0;
    double cpuMicros = 0;   // receiving side's CPU per message
    bool ok = false;
};

// Streams count packages on the newest logged-in connection and waits until done() reports all
// of them. The receiving side's CPU is the process's less the front's threads.
template <class F>
TRate Measure(CRawFront& front, uint16_t series, uint16_t topic, long count, F done) {
    TRate r;
    double cpu0 = ProcessCpu();
    double serve0 = front.ServeCpu();
    TClock::time_point t0 = TClock::now();
    double streamCpu = 0;
    bool sent = false;
    std::thread streamer([&] {
        double c0 = ThreadCpu();
        sent = front.Stream(series, topic, count);
        streamCpu = ThreadCpu() - c0;
    });
    bool all = done();
    TClock::time_point t1 = TClock::now();
    streamer.join();
    double cpu = ProcessCpu() - cpu0 - streamCpu - (front.ServeCpu() - serve0);
    r.ok = sent && all;
    r.perSecond = static_cast<double>(count) / std::chrono::duration<double>(t1 - t0).count();
    r.cpuMicros = cpu * 1e6 / static_cast<double>(count);
    return r;
}

TRate ThroughFacade(CRawFront& front, bool subscribed, long count) {
    char folder[] = "/tmp/korv-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return {};
    }
    std::string address = front.Address();
    CMarketSpi spi;
    spi.topic = subscribed ? kSubscribedTopic : kFreeTopic;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi((std::string(folder) + "/").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    if (subscribed) {
        api->SubscribeMarketDataTopic(kSubscribedTopic, 0);
    }
    api->Init();
    CFTDKorvReqUserLoginField login{};
    std::strcpy(login.UserID, "bench");
    long logins = front.Logins();
    TRate r;
    if (WaitUntil(spi.connected, 1, 10000) && api->ReqUserLogin(&login, 1) == 0 &&
        WaitUntil(spi.loggedIn, 1, 10000) && front.Logins() > logins) {
        const uint16_t series = static_cast<uint16_t>(spi.topic);
        r = Measure(front, series, series, count,
                    [&] { return WaitUntil(spi.received, count, 120000); });
        r.ok = r.ok && spi.disorder == 0 && spi.next == count + 1;
    }
    api->Release();
    return r;
}

TRate ThroughSocket(CRawFront& front, uint16_t topic, long count) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(front.Port());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return {};
    }
    // A login, so that the front streams to this connection.
    CFrameBuilder request(0x5010, 1, 1, 1);
    request.AddRecord(0x3011, 445);
    const std::vector<uint8_t>& bytes = request.Finish();
    CFrameReader reader;
    TPackageView view;
    long logins = front.Logins();
    if (!SendAll(fd, bytes.data(), bytes.size()) || !reader.Await(fd, view) ||
        front.Logins() <= logins) {
        close(fd);
        return {};
    }
    long received = 0;
    long disorder = 0;
    TRate r = Measure(front, topic, topic, count, [&] {
        uint32_t next = 1;
        while (received < count && reader.Fill(fd)) {
            while (reader.Next(view)) {
                if (view.tid != kTidDepth || view.series != topic || view.sequenceNo != next) {
                    ++disorder;
                }
                next = view.sequenceNo + 1;
                ++received;
            }
        }
        return received == count;
    });
    close(fd);
    r.ok = r.ok && disorder == 0;
    return r;
}

void Print(const char* what, const TRate& f, const TRate& raw) {
    printf("market data, %s topic: %.0f per second raw %.0f ratio %.2f | CPU per message %.2f us "
           "raw %.2f ratio %.2f\n",
           what, f.perSecond, raw.perSecond, f.perSecond / raw.perSecond, f.cpuMicros,
           raw.cpuMicros, f.cpuMicros / raw.cpuMicros);
}

} // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 200000;
    CRawFront front;
    if (count <= 0 || !front.Start()) {
        fprintf(stderr, "FacadeMarketDataBench: cannot start the raw front\n");
        return 1;
    }
    TRate subscribed = ThroughFacade(front, true, count);
    TRate free = ThroughFacade(front, false, count);
    TRate raw = ThroughSocket(front, kFreeTopic, count);
    fflush(stdout);
    if (!subscribed.ok || !free.ok || !raw.ok) {
        fprintf(stderr, "FacadeMarketDataBench: a stream was lost, cut or out of order "
                        "(subscribed %d, unsubscribed %d, raw %d)\n",
                subscribed.ok, free.ok, raw.ok);
        return 1;
    }
    printf("%ld depth packages of %zu bytes per topic, every sequence number checked\n", count,
           DepthFrame(1, 1, 1).size());
    Print("subscribed", subscribed, raw);
    Print("unsubscribed", free, raw);
    front.Stop();
    return 0;
}
