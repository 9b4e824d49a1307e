/*
 * Tests FtdcPackageVersionTrans, which converts received packages up to version 10 with a 32-byte
 * header and converts version-10 packages down to the early form. After an up conversion the
 * converter itself is the result package, so the next conversion overwrites it, while the received
 * bytes stay untouched. A down conversion rebuilds the early bytes exactly. Each kind is reported
 * once per converter; input that cannot be converted gives null, and an unknown revision reports
 * and ends the process, which is why that test runs in a child. The EarlyStack tests then drive
 * the same conversions through a full FTDC stack: delivery, sequence checks, malformed input and
 * early-form publishing.
 */
#include "ftdprotocol/early_revision/FtdcPackageVersionTrans.h"

#include "EarlyRevisionKit.h"
#include "FtdcTestKit.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCPubEndPoint.h"
#include "support/ReportCapture.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace varno_nkt;
using namespace varno_nkt::early_revision;
using korv_test::Bytes;
using korv_test::Converted;
using korv_test::CReceivedPackage;
using korv_test::Early20;
using korv_test::Early24;
using korv_test::TwoRecords;
using korv_test::WindowOf;

namespace {

// The single report expected for an early package converted on session 0x77.
constexpr char kEarlyReport[] =
    "nkt_frame 5 varno_nkt::FtdcPackageVersionTrans::ExecUpFtdcPackageChange, receive vimbra ftdc "
    "package. myVersion[10], pkg version[1], SessionId[0x00000077], pkg SessionId[0x00000000]";

// Version 12 with a 40-byte header: TID 0x5019, series 1, number 7, request id 3, SessionID
// 0x11223344, revision word 0x55667788, reserved 0x99AABBCC, then 8 bytes of its own.
std::string Newer(int version = 12, int headerLength = 40) {
    std::string h =
        Bytes({version, 'O',  headerLength, 'L',  0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x50,
               0x19,    0x00, 0x00,         0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x11, 0x22,
               0x33,    0x44, 0x55,         0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
    // Padding beyond the first 32 bytes; a 40-byte header gets 8 bytes of 0xEE.
    h += std::string(static_cast<size_t>(headerLength) - 32, '\xEE');
    return h + TwoRecords();
}

// What Newer becomes: its first 32 bytes, version 10 and HeaderLength 32, the same records.
std::string NewerConverted() {
    // Newer with any version or header length converts to these bytes, because only bytes 0 and 2
    // differ in the first 32.
    std::string p = Newer().substr(0, 32) + TwoRecords();
    p[0] = 10;
    p[2] = 32;
    return p;
}

// A received early package as the FTDC layer hands it on: validated, header substituted.
struct CEarlyReceived : CReceivedPackage {
    // Validating as the given revision substitutes the header, as the FTDC layer does; a rejection
    // fails the test.
    CEarlyReceived(const std::string& bytes, int revision) : CReceivedPackage(bytes) {
        EXPECT_GT(ValidAsRevision(revision), 0);
    }
};

TEST(FtdcPackageVersionTrans, EarlyPackagesConvertBothWaysKeepingEveryRecordByte) {
    struct Case {
        const char* name;
        int revision;
        std::string early;
        std::string converted;
    } cases[] = {
        {"20-byte", EARLY_REVISION_VIMBRA, Early20(), Converted()},
        {"24-byte: the extra word is the SessionID", EARLY_REVISION_STOCK, Early24(),
         Converted(0xCAFEF00D, 0)},
        {"24-byte market data: the extra word is the revision word", EARLY_REVISION_MD, Early24(),
         Converted(0, 0xCAFEF00D)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        FtdcPackageVersionTrans trans(c.revision);
        CEarlyReceived received(c.early, c.revision);

        CFTDCPackage* up = trans.ExecUpFtdcPackageChange(&received, 0x77);
        // The result is the converter's own package, not a new object.
        ASSERT_EQ(up, &trans);
        EXPECT_EQ(WindowOf(*up), c.converted);
        EXPECT_EQ(up->GetHeader(), up->Address());
        EXPECT_EQ(up->GetValidHeaderLength(), 32);
        EXPECT_EQ(up->GetType(), 'E');
        // The received package keeps its early bytes.
        EXPECT_EQ(WindowOf(received), c.early);

        // Converts the converter's own package back down; MakePackage must return 0 before the
        // window is compared.
        CEarlyFTDCPackage* down = trans.ExecDownFtdcPackageChange(up);
        ASSERT_NE(down, nullptr);
        ASSERT_EQ(down->MakePackage(), 0);
        EXPECT_EQ(WindowOf(*down), c.early);
        // The version-10 package is left as it was.
        EXPECT_EQ(WindowOf(*up), c.converted);
        // Exactly one report line per case, across both directions.
        EXPECT_EQ(monitor.Lines().size(), 1u);
    }
}

TEST(FtdcPackageVersionTrans, EachKindIsReportedOncePerConverter) {
    korv_test::CReportCapture monitor;
    FtdcPackageVersionTrans trans;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CEarlyReceived early(Early20(), EARLY_REVISION_VIMBRA);
        ASSERT_NE(trans.ExecUpFtdcPackageChange(&early, 0x77), nullptr);
        EXPECT_EQ(WindowOf(trans), Converted());
        CReceivedPackage newer(Newer());
        // 54 = a 40-byte header + 14 content bytes, the content length 0x000E at offsets 4–5.
        ASSERT_EQ(newer.ValidPackage(), 54);
        ASSERT_NE(trans.ExecUpFtdcPackageChange(&newer, 0x77), nullptr);
        EXPECT_EQ(WindowOf(trans), NewerConverted());
    }
    // Two rounds of two kinds produce only two lines, because each kind is reported once per
    // converter.
    ASSERT_EQ(monitor.Lines().size(), 2u);
    EXPECT_EQ(monitor.Lines()[0], kEarlyReport);
    EXPECT_EQ(monitor.Lines()[1],
              "nkt_frame 5 varno_nkt::FtdcPackageVersionTrans::ExecUpFtdcPackageChange, receive "
              "newer ftdc package. myVersion[10], pkg version[12], SessionId[0x00000077], pkg "
              "SessionId[0x11223344]");
    // A fresh converter reports again.
    FtdcPackageVersionTrans other;
    CEarlyReceived early(Early20(), EARLY_REVISION_VIMBRA);
    other.ExecUpFtdcPackageChange(&early, 0x77);
    // A new converter starts with nothing reported.
    EXPECT_EQ(monitor.Lines().size(), 3u);
}

TEST(FtdcPackageVersionTrans, VersionTenAndNewerComeUpWithA32ByteHeader) {
    std::string v10long = Newer(10, 40);
    std::string v10longConverted = NewerConverted();
    // With a 32-byte header, only the version byte changes on the way up.
    std::string v11 = Newer(11, 32);
    std::string v11Converted = v11;
    v11Converted[0] = 10;
    struct Case {
        const char* name;
        std::string received;
        bool unchanged; // the received package itself comes back
        std::string delivered;
        size_t reports;
    } cases[] = {
        {"version 10", Converted(), true, Converted(), 0},
        {"version 12, 40-byte header", Newer(), false, NewerConverted(), 1},
        {"version 11, 32-byte header", v11, false, v11Converted, 1},
        {"version 255, 255-byte header", Newer(255, 255), false, NewerConverted(), 1},
        // Would be read with 8 header bytes taken for a record.
        {"version 10, 40-byte header", v10long, false, v10longConverted, 0},
    };
    cases[3].delivered[0] = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        FtdcPackageVersionTrans trans;
        CReceivedPackage received(c.received);
        ASSERT_GT(received.ValidPackage(), 0);
        CFTDCPackage* up = trans.ExecUpFtdcPackageChange(&received, 1);
        ASSERT_NE(up, nullptr);
        // Only a version-10 package with a 32-byte header comes back as the received object
        // itself.
        EXPECT_EQ(up == &received, c.unchanged);
        EXPECT_EQ(WindowOf(*up), c.delivered);
        EXPECT_EQ(up->GetHeader(), up->Address());
        EXPECT_EQ(up->GetHeaderLength(), 32);
        EXPECT_EQ(WindowOf(received), c.received);
        // Version 10 reports nothing, even with a long header; each version above 10 reports once.
        EXPECT_EQ(monitor.Lines().size(), c.reports);
        // And a fresh validation agrees with the result.
        CReceivedPackage again(WindowOf(*up));
        // Revalidating the result yields a complete package of exactly its length with a 32-byte
        // header.
        EXPECT_EQ(again.ValidPackage(), static_cast<int>(c.delivered.size()));
        EXPECT_EQ(again.GetValidHeaderLength(), 32);
    }
}

TEST(FtdcPackageVersionTrans, ContentBeyondTheBufferIsKeptWhole) {
    // One record of 5996 bytes: more than the 4000-byte body of every converter package.
    std::string records = korv_test::Record(0x3001, std::string(5996, 'q'));
    // A distinct byte, so a shifted or duplicated copy of the content would show up.
    records[100] = 'x';
    std::string early = Early20().substr(0, 20) + records;
    // The content length goes big-endian into bytes 14–15 of the early header.
    early[14] = static_cast<char>(records.size() >> 8);
    early[15] = static_cast<char>(records.size());
    early[13] = 1;

    FtdcPackageVersionTrans trans;
    CEarlyReceived received(early, EARLY_REVISION_VIMBRA);
    CFTDCPackage* up = trans.ExecUpFtdcPackageChange(&received, 0);
    ASSERT_NE(up, nullptr);
    // The whole 6000-byte content survives, not just what fits the converter's body.
    EXPECT_EQ(up->GetContentLength(), records.size());
    EXPECT_EQ(WindowOf(*up).substr(32), records);

    CEarlyFTDCPackage* down = trans.ExecDownFtdcPackageChange(up);
    ASSERT_NE(down, nullptr);
    ASSERT_EQ(down->MakePackage(), 0);
    EXPECT_EQ(WindowOf(*down), early);

    // And the converter still takes small packages afterwards.
    CEarlyReceived small(Early20(), EARLY_REVISION_VIMBRA);
    // After the large package, the converter still handles a small one in its window.
    ASSERT_NE(trans.ExecUpFtdcPackageChange(&small, 0), nullptr);
    EXPECT_EQ(WindowOf(trans), Converted());
}

TEST(FtdcPackageVersionTrans, WhatCannotBeConvertedComesBackNull) {
    FtdcPackageVersionTrans trans;
    CFTDCPackage headerless;
    // A default-constructed package has no header to convert.
    EXPECT_EQ(trans.ExecUpFtdcPackageChange(&headerless, 0), nullptr);
    EXPECT_EQ(trans.ExecUpFtdcPackageChange(nullptr, 0), nullptr);
    EXPECT_EQ(trans.ExecDownFtdcPackageChange(&headerless), nullptr);
    EXPECT_EQ(trans.ExecDownFtdcPackageChange(nullptr), nullptr);

    // Cut after validation: the header declares more than the window holds.
    CReceivedPackage newer(Newer());
    ASSERT_GT(newer.ValidPackage(), 0);
    // Cut to 50 of the 54 bytes its header declares.
    newer.Truncate(50);
    EXPECT_EQ(trans.ExecUpFtdcPackageChange(&newer, 0), nullptr);
    CEarlyReceived early(Early20(), EARLY_REVISION_VIMBRA);
    early.Truncate(30);
    EXPECT_EQ(trans.ExecUpFtdcPackageChange(&early, 0), nullptr);

    // An early package validated for a 24-byte peer does not pass as a 20-byte one.
    CEarlyReceived other(Early24(), EARLY_REVISION_STOCK);
    // This default converter takes only the 20-byte form, so a 24-byte package is refused.
    EXPECT_EQ(trans.ExecUpFtdcPackageChange(&other, 0), nullptr);

    // Only a header in the window goes down: a substitute header has no records behind it.
    CEarlyReceived substitute(Early20(), EARLY_REVISION_VIMBRA);
    // The received early package carries a substituted header, so the down conversion refuses it.
    EXPECT_EQ(trans.ExecDownFtdcPackageChange(&substitute), nullptr);
}

TEST(FtdcPackageVersionTrans, UnknownRevisionIsReportedAndStops) {
    for (bool down : {false, true}) {
        SCOPED_TRACE(down ? "down" : "up");
        // Runs in a child because an unknown revision ends the process; the sink prints reports to
        // stdout so the parent can search them.
        auto r = korv_test::RunInChild([down] {
            struct CPrintSink : CMonitorSink {
                void Write(const char*, int, const char* text, bool) override {
                    fputs(text, stdout);
                    fputc('\n', stdout);
                }
            } sink;
            MonitorSettings() = {&sink, LOG_DEBUG, false};
            // Revision 4 is none of the known ones; both directions must report and exit before
            // "survived" is printed.
            FtdcPackageVersionTrans trans(4);
            CReceivedPackage received(down ? Converted() : Early20());
            if (down) {
                received.ValidPackage();
                trans.ExecDownFtdcPackageChange(&received);
            } else {
                received.ValidAsRevision(EARLY_REVISION_VIMBRA);
                trans.ExecUpFtdcPackageChange(&received, 0);
            }
            fputs("survived", stdout);
        });
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.out.find("nkt_frame 3 Error early revision [4]!!\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("EmergencyExit 1 :Error early revision !! in line "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("survived"), std::string::npos);
    }
}

struct EarlyStack : ::testing::Test, korv_test::CFtdcStack {};

TEST_F(EarlyStack, SubscriberReceivesEarlyPackagesInVersion10) {
    korv_test::CReportCapture monitor;
    // With 6 here, the subscriber on series 1 accepts Early20 and then the eighth package; with 5,
    // the out-of-sequence test shows it refusing Early20.
    korv_test::CRecordingSubscriber dialog(1, 6);
    ftdc.RegisterSubscriber(&dialog);
    std::string eighth = Early20();
    eighth[11] = 8;
    std::string eighthConverted = Converted();
    eighthConverted[15] = 8;
    Receive(korv_test::Frame(Early20()) + korv_test::Frame(eighth));

    ASSERT_EQ(dialog.seen.size(), 2u);
    EXPECT_EQ(dialog.seen[0].bytes, Converted());
    EXPECT_EQ(dialog.seen[1].bytes, eighthConverted);
    // The subscriber took both packages, so neither the owner nor the session saw anything.
    EXPECT_TRUE(owner.events.empty());
    EXPECT_TRUE(session.seen.empty());
}

TEST_F(EarlyStack, EarlyPackageWithoutSubscriberReachesTheSessionWhole) {
    Receive(korv_test::Frame(Early20()));
    ASSERT_EQ(session.seen.size(), 1u);
    // With no subscriber, the session gets the early bytes unconverted.
    EXPECT_EQ(session.seen[0].bytes, Early20());
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(EarlyStack, EarlyPackageOutOfSequenceIsNotDelivered) {
    korv_test::CRecordingSubscriber dialog(1, 5);
    ftdc.RegisterSubscriber(&dialog);
    Receive(korv_test::Frame(Early20()));
    EXPECT_TRUE(dialog.seen.empty());
    // An out-of-sequence package raises 0xA001 to the owner.
    EXPECT_EQ(owner.Ids(), (std::vector<int>{0xA001}));
}

TEST_F(EarlyStack, MalformedEarlyPackageDropsTheSession) {
    // A cut of 19 falls inside the 20-byte header; a cut of 33 keeps the header but shortens the
    // content.
    for (size_t cut : {19u, 33u}) {
        SCOPED_TRACE(cut);
        korv_test::CReportCapture monitor;
        korv_test::CFtdcStack stack;
        korv_test::CRecordingSubscriber dialog(1, 6);
        stack.ftdc.RegisterSubscriber(&dialog);
        std::string early = Early20();
        early.resize(cut);
        stack.Receive(korv_test::Frame(early));
        EXPECT_TRUE(dialog.seen.empty());
        EXPECT_TRUE(stack.session.seen.empty());
        // A header cut short waits for bytes that cannot come within the frame; a content cut
        // short contradicts its header.
        EXPECT_EQ(stack.owner.Ids(), cut < 20 ? std::vector<int>{} : std::vector<int>{0xA001});
    }
}

TEST_F(EarlyStack, NewerPackageReachesTheSubscriberWithA32ByteHeader) {
    korv_test::CReportCapture monitor;
    korv_test::CRecordingSubscriber dialog(1, 6);
    ftdc.RegisterSubscriber(&dialog);
    Receive(korv_test::Frame(Newer()));
    ASSERT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(dialog.seen[0].bytes, NewerConverted());
}

TEST_F(EarlyStack, EarlyPeerIsPublishedTheEarlyForm) {
    CCachedFlow flow(false, 0, 65536, 4);
    // As the engine appends it: a version-10 request, series and number not yet stamped.
    std::string request = Converted();
    // Clears the type byte, the low bytes of content length (5) and series (7), and the number's
    // low byte (15).
    request[1] = 0;
    request[5] = 0;
    request[7] = 0;
    request[15] = 0;
    flow.Append(request.data(), static_cast<int>(request.size()));
    flow.Append(request.data(), static_cast<int>(request.size()));
    // Early revision set: both requests go out in 20-byte form, numbered 1 and 2.
    ftdc.Publish(&flow, 1, 0, true);
    ftdc.PublishSend(false, nullptr);

    std::vector<std::string> contents = korv_test::Contents(Written());
    ASSERT_EQ(contents.size(), 2u);
    std::string second = Early20();
    second[11] = 2;
    std::string first = Early20();
    first[11] = 1;
    EXPECT_EQ(contents[0], Bytes({0x01, 0x00}) + first);
    EXPECT_EQ(contents[1], Bytes({0x01, 0x00}) + second);
}

} // namespace
