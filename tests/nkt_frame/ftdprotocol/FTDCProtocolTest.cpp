/*
 * Tests the FTDC protocol layer inside the stack that korv_test::CFtdcStack builds. A package
 * whose sequence series has a registered subscriber goes to that subscriber, and any other package
 * goes whole to the session. Within a series only the next sequence number is delivered.
 * Duplicates are dropped with a report, while a gap or a malformed package raises event 0xA001 on
 * the owner and disconnects the channel. Frames enter through Receive, and zero-run compressed
 * frames arrive expanded.
 */
#include "ftdprotocol/FTDCProtocol.h"

#include "FtdcTestKit.h"
#include "compressprotocol/ZeroRun.h"
#include "ftdprotocol/FTDCSubEndPoint.h"
#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::CRecordingSubscriber;
using korv_test::FtdcPackage;
using korv_test::Frame;
using korv_test::Record;

namespace {

const std::string kRecords = Record(0x3001, "ABCD") + Record(0x3002, std::string(9, '\0'));

// A framed package in the given series and number, with a fixed TID and the same two records.
std::string Numbered(uint16_t series, uint32_t sequenceNo) {
    return Frame(FtdcPackage(series, sequenceNo, 0x5019, kRecords));
}

std::vector<uint32_t> Numbers(const std::vector<korv_test::TSeen>& seen) {
    std::vector<uint32_t> numbers;
    for (const korv_test::TSeen& s : seen) {
        numbers.push_back(s.sequenceNo);
    }
    return numbers;
}

struct FtdcStack : ::testing::Test, korv_test::CFtdcStack {};

} // namespace

TEST_F(FtdcStack, HeaderReserveCoversTheWholeStack) {
    EXPECT_EQ(ftdc.GetHeaderReserve(), 167);
    EXPECT_EQ(ftdc.GetActiveID(), 1);
}

TEST_F(FtdcStack, SubscribedSeriesGoToTheSubscriberOthersToTheSession) {
    // The subscriber follows series 1; with no count of received packages it takes sequence number
    // 1 first.
    CRecordingSubscriber dialog(1);
    ftdc.RegisterSubscriber(&dialog);
    Receive(Numbered(1, 1) + Numbered(3, 77) + Numbered(1, 2));

    EXPECT_EQ(Numbers(dialog.seen), (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(session.seen.size(), 1u);
    // The session gets the package whole, header included.
    EXPECT_EQ(session.seen[0].bytes, FtdcPackage(3, 77, 0x5019, kRecords));
    EXPECT_EQ(session.lowers[0], &ftdc);
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(FtdcStack, SecondSubscriberOfASeriesChangesNothing) {
    CRecordingSubscriber first(4);
    // The second subscriber for series 4 receives nothing, because the first registration for a
    // series stays in force.
    CRecordingSubscriber second(4, 10);
    ftdc.RegisterSubscriber(&first);
    ftdc.RegisterSubscriber(&second);
    Receive(Numbered(4, 1));
    EXPECT_EQ(first.seen.size(), 1u);
    EXPECT_TRUE(second.seen.empty());
}

TEST_F(FtdcStack, OnlyTheNextSequenceNumberIsDelivered) {
    struct TCase {
        uint32_t sequenceNo;
        bool delivered;
        std::vector<int> events;
    };
    // A subscriber that has received 5 packages.
    const std::vector<TCase> cases = {
        {6, true, {}},
        {5, false, {}},        // duplicate: dropped, session kept
        {1, false, {}},
        {0, false, {}},
        {7, false, {0xA001}},  // gap: the session is dropped as malformed
        {0xFFFFFFFFu, false, {0xA001}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sequenceNo);
        // A fresh stack for each case keeps one case's events and disconnect away from the next.
        // The subscriber has seen 5 packages, so only 6 is accepted.
        korv_test::CFtdcStack stack;
        CRecordingSubscriber subscriber(2, 5);
        stack.ftdc.RegisterSubscriber(&subscriber);
        stack.Receive(Numbered(2, c.sequenceNo));
        EXPECT_EQ(subscriber.seen.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(stack.owner.Ids(), c.events);
        EXPECT_EQ(stack.channel.IsConnected(), c.events.empty());
        EXPECT_TRUE(stack.session.seen.empty());
    }
}

TEST_F(FtdcStack, DuplicatesNeverStallTheStream) {
    korv_test::CReportCapture monitor;
    CRecordingSubscriber subscriber(1, 3);
    ftdc.RegisterSubscriber(&subscriber);
    // Resent packages ahead of the next one, in the same read.
    Receive(Numbered(1, 1) + Numbered(1, 2) + Numbered(1, 3) + Numbered(1, 4));
    EXPECT_EQ(Numbers(subscriber.seen), (std::vector<uint32_t>{4}));

    // Far more duplicates than the receive buffer holds, over many reads.
    std::string resent;
    for (int i = 0; i < 300; ++i) {
        resent += Numbered(1, 2);
    }
    // The copies outnumber three times the receive buffer, and the 1000-byte slices split packages
    // across reads. The 300 copies plus the first three duplicates give 303 reports.
    ASSERT_GT(resent.size(), 4358u * 3);
    for (size_t at = 0; at < resent.size(); at += 1000) {
        Receive(resent.substr(at, 1000));
    }
    Receive(Numbered(1, 5));
    EXPECT_EQ(Numbers(subscriber.seen), (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(owner.events.empty());
    EXPECT_TRUE(channel.IsConnected());
    int reported = 0;
    for (const std::string& line : monitor.Lines()) {
        reported += line.find("duplicate") != std::string::npos;
    }
    EXPECT_EQ(reported, 303);
}

TEST_F(FtdcStack, GapStopsDeliveryAndDropsTheSession) {
    CRecordingSubscriber subscriber(1);
    ftdc.RegisterSubscriber(&subscriber);
    // Number 3 after 1 is a gap: the stream stops there, so 2 and the series 5 package are never
    // delivered.
    Receive(Numbered(1, 1) + Numbered(1, 3) + Numbered(1, 2) + Numbered(5, 1));
    // Nothing after the gap reaches anyone, not even packages that would have fitted.
    EXPECT_EQ(Numbers(subscriber.seen), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(session.seen.empty());
    EXPECT_EQ(owner.Ids(), (std::vector<int>{0xA001}));
    EXPECT_EQ(owner.events[0].pointer, &ftdc);
    EXPECT_FALSE(channel.IsConnected());
}

TEST_F(FtdcStack, MalformedPackageDropsTheSession) {
    struct TCase {
        const char* name;
        std::string package;
    };
    std::string longer = FtdcPackage(1, 1, 0x5019, kRecords);
    // Raises the low byte of ContentLength by one, so the declared content runs one byte past the
    // package.
    longer[5] = static_cast<char>(longer[5] + 1);
    std::string shortHeader = FtdcPackage(1, 1, 0x5019, kRecords);
    shortHeader[2] = 31;
    const std::vector<TCase> cases = {
        {"content length one more", longer},
        {"header length below 32", shortHeader},
        {"package cut after its header", FtdcPackage(1, 1, 0x5019, kRecords).substr(0, 40)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        korv_test::CFtdcStack stack;
        stack.Receive(Frame(c.package));
        EXPECT_EQ(stack.owner.Ids(), (std::vector<int>{0xA001}));
        EXPECT_TRUE(stack.session.seen.empty());
    }
}

TEST_F(FtdcStack, ZeroRunPackageIsDeliveredExpanded) {
    CRecordingSubscriber subscriber(1);
    ftdc.RegisterSubscriber(&subscriber);
    std::string package = FtdcPackage(1, 1, 0x5019, kRecords);
    // Output room of twice the package size for the compressor; the encoded string is then cut to
    // the reported length.
    std::string encoded(package.size() * 2, '\0');
    int length = 0;
    ASSERT_EQ(ZeroRunCompress(package.data(), static_cast<int>(package.size()), &encoded[0],
                              static_cast<int>(encoded.size()), &length),
              ZERO_RUN_OK);
    encoded.resize(static_cast<size_t>(length));
    Receive(Frame(encoded, COMPRESS_METHOD_ZERO_RUN));
    ASSERT_EQ(subscriber.seen.size(), 1u);
    // The subscriber gets the expanded package with its header, identical to the bytes before
    // compression.
    EXPECT_EQ(subscriber.seen[0].bytes, package);
}
