// Two channel + XMP + compression + FTDC stacks on their own running reactors, joined by a socket
// pair: flows appended on the test thread are published on one side and reach the other side's
// subscriber whole, in order and numbered from 1, both ways at once.
#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "nkt_frame/ftdprotocol/FtdcTestKit.h"
#include "support/ReactorRunner.h"
#include "tcpnetwork/TcpChannel.h"
#include "xmpprotocol/XMPProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace varno_nkt;

namespace {

// Every wait in this file is capped at 20 seconds.
bool WaitUntil(const std::function<bool()>& done) {
    return korv_test::WaitFor(done, std::chrono::seconds(20));
}

// A flow that callers append to on their threads while the reactor reads it.
class CLockedFlow : public CFlow {
public:
    // Every member takes m_lock, so Append on the test thread never interleaves with the reactor's
    // reads.
    int GetCount() override { CLockGuard g(m_lock); return m_flow.GetCount(); }
    int16_t GetCommPhaseNo() override { CLockGuard g(m_lock); return m_flow.GetCommPhaseNo(); }
    int GetAddress(int id, void** address) override {
        CLockGuard g(m_lock);
        return m_flow.GetAddress(id, address);
    }
    int GetCopy(int id, void* buffer, int length) override {
        CLockGuard g(m_lock);
        return m_flow.GetCopy(id, buffer, length);
    }
    void SetCommPhaseNo(int16_t n) override { CLockGuard g(m_lock); m_flow.SetCommPhaseNo(n); }
    bool Truncate(int count) override { CLockGuard g(m_lock); return m_flow.Truncate(count); }
    int Append(const void* data, int length) override {
        CLockGuard g(m_lock);
        return m_flow.Append(data, length);
    }
    int* GetCountPtr() override { return nullptr; }

private:
    CMutex m_lock;
    CCachedFlow m_flow{false, 0, 262144, 4};
};

// Package i of a series: its number in a record, and text padded with zeros.
std::string Records(uint16_t series, int i) {
    // Eight bytes: the series in the first four and i in the next four. The text is "row" plus i,
    // padded with zeros to 200 bytes; for example, i = 7 gives "row7" and 196 zeros.
    std::string numbers(8, '\0');
    korv_test::PutBig(numbers, 0, series, 4);
    korv_test::PutBig(numbers, 4, static_cast<uint32_t>(i), 4);
    std::string text = "row" + std::to_string(i);
    text.resize(200, '\0');
    return korv_test::Record(0x3001, numbers) + korv_test::Record(0x3002, text);
}

void AppendPackage(CFlow& flow, uint16_t series, int i) {
    // The header's own number fields are left at 0; the receiver still sees 1..count, so the
    // numbering comes from publishing.
    std::string package = korv_test::FtdcPackage(0, 0, 0x5019, Records(series, i));
    flow.Append(package.data(), static_cast<int>(package.size()));
}

class CSubscriber : public CFTDCSubscriber {
public:
    explicit CSubscriber(uint16_t series) : m_series(series) {}
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return static_cast<int>(numbers.size()); }
    // Keeps only the bytes past the FTDCHLEN header so that they can be compared with Records.
    void HandleMessage(CFTDCPackage* package) override {
        numbers.push_back(package->GetSequenceNo());
        records.emplace_back(package->Address() + FTDCHLEN,
                             static_cast<size_t>(package->Length() - FTDCHLEN));
    }
    std::vector<uint32_t> numbers;
    std::vector<std::string> records;

private:
    uint16_t m_series;
};

// One end: the stack and, in place of a session, the handler the reactor drives.
class CEnd : public CEventHandler {
public:
    // Event ids answered on the reactor thread, so the test reads the counts without racing
    // HandleMessage; SendEvent returns HandleEvent's result.
    enum { RECEIVED_COUNT = 1, EVENT_COUNT = 2 };

    CEnd(CReactor* reactor, CChannel* channel, uint16_t sendSeries, uint16_t receiveSeries,
         bool zeroRun)
        : CEventHandler(reactor),
          bottom(reactor, channel, 4358),
          xmp(reactor),
          compress(reactor),
          ftdc(reactor),
          owner(reactor),
          subscriber(receiveSeries) {
        // Stacks the layers bottom, XMP, compression, FTDC, each attached to the one below it.
        xmp.AttachLower(&bottom, 0);
        compress.AttachLower(&xmp, 2);
        ftdc.AttachLower(&compress, 1);
        for (CProtocol* layer : std::vector<CProtocol*>{&bottom, &xmp, &ftdc}) {
            layer->SetOwner(&owner);
        }
        owner.channelToClose = channel;
        // Only A registers the zero-run method, so one direction is compressed and the other is
        // not.
        if (zeroRun) {
            compress.AddMethod(1, COMPRESS_METHOD_ZERO_RUN);
        }
        ftdc.Publish(&flow, sendSeries, 0, false);
        ftdc.RegisterSubscriber(&subscriber);
        reactor->RegisterIO(this);
    }

    int HandleInput() override { return bottom.HandleInput(); }
    int HandleOutput() override { return bottom.HandleOutput(); }
    // As a session does: publish whenever nothing waits to be written.
    void GetIds(int* readId, int* writeId) override {
        bottom.GetIds(readId, writeId);
        if (*writeId == NO_DESCRIPTOR) {
            ftdc.PublishSend(true, &bottom);
            bottom.GetIds(readId, writeId);
        }
    }
    int HandleEvent(int eventId, uint32_t, void*) override {
        switch (eventId) {
        case RECEIVED_COUNT:
            return static_cast<int>(subscriber.numbers.size());
        case EVENT_COUNT:
            return static_cast<int>(owner.events.size());
        default:
            return 0;
        }
    }

    CChannelProtocol bottom;
    CXMPProtocol xmp;
    CCompressProtocol compress;
    CFTDCProtocol ftdc;
    // Records the events reported by the layers; the test expects none on either side.
    korv_test::CEventRecorder owner;
    CLockedFlow flow;
    CSubscriber subscriber;
};

} // namespace

TEST(FtdcStackPair, FlowsArePublishedBothWaysWholeInOrderNumberedFromOne) {
    int fds[2];
    // A connected pair of local stream sockets stands in for a network link between the two ends.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CSelectReactor reactorA;
    CSelectReactor reactorB;
    CTcpChannel channelA(fds[0]);
    CTcpChannel channelB(fds[1]);
    // A sends trading-dialog packages compressed, B answers on series 4 uncompressed.
    auto endA = std::make_unique<CEnd>(&reactorA, &channelA, 1, 4, true);
    // B sends on series 4 and subscribes to series 1, mirroring A.
    auto endB = std::make_unique<CEnd>(&reactorB, &channelB, 4, 1, false);
    ASSERT_TRUE(reactorA.Create());
    ASSERT_TRUE(reactorB.Create());

    const int count = 300;  // several batches of 40 per side
    // B's writer appends at the same time as the test thread fills A, so both directions carry
    // traffic at once.
    std::thread writerB([&] {
        for (int i = 0; i < count; ++i) {
            AppendPackage(endB->flow, 4, i);
        }
    });
    for (int i = 0; i < count; ++i) {
        AppendPackage(endA->flow, 1, i);
    }
    writerB.join();
    EXPECT_TRUE(WaitUntil([&] {
        return endA->SendEvent(CEnd::RECEIVED_COUNT, 0, nullptr) >= count &&
               endB->SendEvent(CEnd::RECEIVED_COUNT, 0, nullptr) >= count;
    }));
    // Neither end may have reported any event during the exchange.
    EXPECT_EQ(endA->SendEvent(CEnd::EVENT_COUNT, 0, nullptr), 0);
    EXPECT_EQ(endB->SendEvent(CEnd::EVENT_COUNT, 0, nullptr), 0);
    // Both reactors are stopped and joined before the subscribers' vectors are read directly from
    // this thread.
    reactorA.Stop();
    reactorB.Stop();
    reactorA.Join();
    reactorB.Join();

    for (CEnd* end : {endA.get(), endB.get()}) {
        uint16_t series = end->subscriber.GetSequenceSeries();
        SCOPED_TRACE(series);
        ASSERT_EQ(end->subscriber.numbers.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(end->subscriber.numbers[static_cast<size_t>(i)],
                      static_cast<uint32_t>(i + 1));
            // Each end receives the other's series, which equals its own subscribed series, so the
            // payload must match Records for that series and index.
            ASSERT_EQ(end->subscriber.records[static_cast<size_t>(i)], Records(series, i)) << i;
        }
    }
    // The ends go before the channels and reactors they were built on.
    endA.reset();
    endB.reset();
}
