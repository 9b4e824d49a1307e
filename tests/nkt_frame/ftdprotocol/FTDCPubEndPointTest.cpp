/*
 * Tests the FTDC publishing end point, where messages appended to a cached flow are published
 * under a series number and written out by PublishSend turns. Decode checks every written frame
 * byte by byte and returns what each one carried. The tests cover batches of forty, numbering that
 * starts at one and continues after later appends, and a second Publish on the same series that
 * only moves its position. They also cover restarting the numbering on a new phase, skipping a
 * message that is too short, and flushing per batch. PubStack joins the gtest fixture with the
 * kit's stack, which provides ftdc, bottom, channel and Written.
 */
#include "ftdprotocol/FTDCPubEndPoint.h"

#include "FtdcTestKit.h"
#include "flow/CachedFlow.h"
#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::FtdcPackage;
using korv_test::GetBig;
using korv_test::Record;

namespace {

// The records of message i, of varying length.
std::string RecordsOf(int i) {
    // A four-byte big-endian id holding i, so the first record says which message this is.
    std::string id(4, '\0');
    korv_test::PutBig(id, 0, static_cast<uint32_t>(i), 4);
    // The second record's length is i % 50, from 0 to 49 bytes; for example, i = 57 gives 7 bytes
    // of 'r'.
    return Record(0x3001, id) + Record(0x3002, std::string(static_cast<size_t>(i % 50), 'r'));
}

// As the engine appends them: series, number and content length not yet filled in.
std::string Message(int i) {
    // The series and number are left at 0, and the publisher must stamp them.
    std::string p = FtdcPackage(0, 0, 0x5018, RecordsOf(i));
    // Zeroes the content-length field at offset 4, which Decode later checks, so the test proves
    // the publisher fills it in.
    korv_test::PutBig(p, 4, 0, 2);
    return p;
}

// Appends messages from to to-1; the end is excluded.
void AppendMessages(CFlow& flow, int from, int to) {
    for (int i = from; i < to; ++i) {
        std::string m = Message(i);
        flow.Append(m.data(), static_cast<int>(m.size()));
    }
}

// What one frame carried: the series at header offset 6, the number at offset 12, and the records
// after the 32-byte header.
struct TSent {
    uint16_t series;
    uint32_t sequenceNo;
    std::string records;
};

// Checks the frames byte by byte and returns what they carried.
std::vector<TSent> Decode(const std::string& wire) {
    std::vector<TSent> sent;
    for (const std::string& content : korv_test::Contents(wire)) {
        // The two-byte prefix 0x01 0x00 marks uncompressed content; the round-trip test gets 0x01
        // 0x03 under zero-run compression.
        EXPECT_EQ(content.substr(0, 2), korv_test::Bytes({0x01, 0x00}));
        std::string package = content.substr(2);
        EXPECT_GE(package.size(), 32u);
        // A short package would make substr and GetBig read past the end, so it is counted as a
        // failure and skipped.
        if (package.size() < 32) {
            continue;
        }
        // Byte 0 is version 10, and byte 2 is the header length of 32.
        EXPECT_EQ(package[0], 10);
        EXPECT_EQ(package[2], 32);
        // The content length must equal the bytes after the header, so the zeroed field was filled
        // correctly.
        EXPECT_EQ(GetBig(package, 4, 2), package.size() - 32) << "ContentLength";
        EXPECT_EQ(GetBig(package, 8, 4), 0x5018u);
        sent.push_back({static_cast<uint16_t>(GetBig(package, 6, 2)), GetBig(package, 12, 4),
                        package.substr(32)});
    }
    return sent;
}

struct PubStack : ::testing::Test, korv_test::CFtdcStack {
    CCachedFlow flow{false, 0, 65536, 4};
    // One publishing turn; what reached the wire.
    std::vector<TSent> Turn() {
        ftdc.PublishSend(false, nullptr);
        return Decode(Written());
    }
};

} // namespace

TEST_F(PubStack, HundredMessagesGoOutInBatchesOfFortyNumberedFromOne) {
    AppendMessages(flow, 0, 100);
    // Publishes the flow as series 7, starting at flow position 0.
    ftdc.Publish(&flow, 7, 0, false);

    std::vector<TSent> all;
    // 100 messages take three turns of 40, 40 and 20; the fourth turn sends nothing because the
    // flow is drained.
    for (size_t expected : {40u, 40u, 20u, 0u}) {
        std::vector<TSent> batch = Turn();
        EXPECT_EQ(batch.size(), expected);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(all.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(i)].series, 7);
        // Flow position i goes out as number i + 1.
        EXPECT_EQ(all[static_cast<size_t>(i)].sequenceNo, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(all[static_cast<size_t>(i)].records, RecordsOf(i));
    }
    // Appended later: carried on from where the flow was left.
    AppendMessages(flow, 100, 102);
    // Flow positions 100 and 101 go out as numbers 101 and 102, continuing from the first 100.
    std::vector<TSent> later = Turn();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].sequenceNo, 102u);
}

TEST_F(PubStack, PublishingASeriesAgainOnlyMovesItsPosition) {
    CCachedFlow other(false, 0, 65536, 4);
    AppendMessages(flow, 0, 10);
    AppendMessages(other, 500, 510);
    ftdc.Publish(&flow, 1, 0, false);
    // Series 1 is already published, so this call keeps the first flow and its non-early form and
    // only moves the position to 8.
    ftdc.Publish(&other, 1, 8, true);
    EXPECT_EQ(ftdc.FindPubEndPoint(1)->GetFlow(), &flow);
    EXPECT_FALSE(ftdc.FindPubEndPoint(1)->IsEarlyRevision());

    std::vector<TSent> sent = Turn();
    ASSERT_EQ(sent.size(), 2u);
    // Starting at position 8 leaves 10 - 8 = 2 messages; the first is message 8, sent as number 9.
    EXPECT_EQ(sent[0].sequenceNo, 9u);
    EXPECT_EQ(sent[0].records, RecordsOf(8));
}

TEST_F(PubStack, NewPhaseRestartsTheNumbering) {
    AppendMessages(flow, 0, 5);
    ftdc.Publish(&flow, 4, 0, false);
    ASSERT_EQ(Turn().size(), 5u);
    // In phase 2 the numbering starts again at 1, with message 20 as the first one appended after
    // the change.
    flow.SetCommPhaseNo(2);
    AppendMessages(flow, 20, 23);
    std::vector<TSent> sent = Turn();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].sequenceNo, 1u);
    EXPECT_EQ(sent[0].records, RecordsOf(20));
}

TEST_F(PubStack, MessageWithoutHeaderIsSkippedAndKeepsItsNumber) {
    korv_test::CReportCapture monitor;
    AppendMessages(flow, 0, 1);
    // Five bytes are fewer than a 32-byte header; this entry takes flow position 1.
    flow.Append("short", 5);
    AppendMessages(flow, 2, 3);
    ftdc.Publish(&flow, 1, 0, false);
    std::vector<TSent> sent = Turn();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequenceNo, 1u);
    // The skipped entry still uses number 2, so message 2 goes out as number 3.
    EXPECT_EQ(sent[1].sequenceNo, 3u);
    EXPECT_EQ(sent[1].records, RecordsOf(2));
}

TEST_F(PubStack, FlushPerBatchWritesAtOnce) {
    AppendMessages(flow, 0, 3);
    ftdc.Publish(&flow, 1, 0, false);
    // With flush set and bottom given, the frames reach channel.written during the call.
    ftdc.PublishSend(true, &bottom);
    EXPECT_EQ(Decode(channel.written).size(), 3u);
    channel.written.clear();

    AppendMessages(flow, 3, 4);
    // Without flush the frame stays in the send cache; Written() then brings it out.
    ftdc.PublishSend(false, &bottom);
    EXPECT_TRUE(channel.written.empty()) << "left in the send cache";
    EXPECT_EQ(Decode(Written()).size(), 1u);
}

TEST_F(PubStack, SessionDroppedWhilePublishingEndsTheTurnSafely) {
    // As a session does on a failed write: it forgets every end point at once.
    struct CClearingOwner : CEventHandler {
        CClearingOwner(CReactor* reactor, CFTDCProtocol* ftdc) : CEventHandler(reactor), ftdc(ftdc) {}
        int HandleEvent(int id, uint32_t, void*) override {
            ids.push_back(id);
            ftdc->ClearEndPoints();
            return 0;
        }
        CFTDCProtocol* ftdc;
        std::vector<int> ids;
    } clearing(&reactor, &ftdc);
    bottom.SetOwner(&clearing);
    bottom.SetSendNoDelay();
    // Makes writes fail, so the bottom raises an event to its owner; the first event id seen is
    // 0x1002.
    channel.writeCapacity = -1;

    CCachedFlow second(false, 0, 65536, 4);
    AppendMessages(flow, 0, 5);
    AppendMessages(second, 0, 5);
    ftdc.Publish(&flow, 1, 0, false);
    ftdc.Publish(&second, 2, 0, false);
    // Both series are due in this turn, and the failing write clears both end points in the middle
    // of it.
    ftdc.PublishSend(true, &bottom);
    EXPECT_FALSE(clearing.ids.empty());
    EXPECT_EQ(clearing.ids[0], 0x1002);
    EXPECT_EQ(ftdc.FindPubEndPoint(1), nullptr);
    EXPECT_EQ(ftdc.FindPubEndPoint(2), nullptr);
    // A second turn with no end points left must simply return.
    ftdc.PublishSend(true, &bottom);
}
