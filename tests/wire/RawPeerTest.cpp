// Two raw peers on loopback: what one sends the other must read back frame for frame.
#include "support/RawPeer.h"

#include <gtest/gtest.h>

using namespace korv_test;

namespace {

// Each test starts with a connected pair: the client connects first and the listener then accepts
// it as server. Any failed step in SetUp skips the test body.
struct RawPair : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(listener.Ok());
        client = CRawPeer::Connect(listener.Port());
        ASSERT_NE(client, nullptr);
        server = listener.Accept();
        ASSERT_NE(server, nullptr);
    }
    CRawListener listener;
    std::unique_ptr<CRawPeer> client;
    std::unique_ptr<CRawPeer> server;
};

// Builds a package with the given TID and sequence number and one 0x3000 field: the int 0, then
// "ok" in 81 bytes.
TFtdcPackage Package(uint32_t tid, uint32_t seq) {
    TFtdcPackage p;
    p.header.transactionId = tid;
    p.header.sequenceNo = seq;
    p.Add(0x3000, CRecordWriter().Int(0).Text("ok", 81).Bytes());
    return p;
}

TEST_F(RawPair, PackagesArriveInOrderPastControlFrames) {
    // With recording on, the server keeps every byte it receives, checked through Received()
    // below.
    server->SetRecord(true);
    ASSERT_TRUE(client->SendPackage(Package(0x5010, 1)));
    ASSERT_TRUE(client->SendHeartbeat());
    ASSERT_TRUE(client->SendTimeout(3));
    // The second package goes out with kMethodZeroRun and must still read back with the same
    // header and field.
    ASSERT_TRUE(client->SendPackage(Package(0x5012, 2), wire::kMethodZeroRun));

    TFtdcPackage p;
    // ReadPackage passes over the heartbeat and the timeout frame, which are only counted: one
    // heartbeat and the announcement {3}.
    ASSERT_TRUE(server->ReadPackage(p, 2000)) << server->Error();
    EXPECT_EQ(p.header.transactionId, 0x5010u);
    ASSERT_TRUE(server->ReadPackage(p, 2000)) << server->Error();
    EXPECT_EQ(p.header.transactionId, 0x5012u);
    EXPECT_EQ(p.header.sequenceNo, 2u);
    CRecordReader r(p.Find(0x3000)->data);
    EXPECT_EQ(r.Int(), 0);
    EXPECT_EQ(r.Text(81), "ok");
    EXPECT_EQ(server->HeartbeatsReceived(), 1);
    EXPECT_EQ(server->Announcements(), std::vector<uint32_t>{3});

    // The recording must begin with the first package's plain frame, byte for byte; only that
    // prefix is compared, since more frames follow.
    TBytes expected = FtdcFrame(Package(0x5010, 1));
    ASSERT_GE(server->Received().size(), expected.size());
    EXPECT_EQ(TBytes(server->Received().begin(),
                     server->Received().begin() + static_cast<long>(expected.size())),
              expected);
}

TEST_F(RawPair, ReadFrameTimesOutWhenNothingComes) {
    TXmpFrame frame;
    // A 50 ms wait with nothing sent returns false, and it must not be taken for a close.
    EXPECT_FALSE(server->ReadFrame(frame, 50));
    EXPECT_FALSE(server->PeerClosed());
}

TEST_F(RawPair, HeartbeatsAreAnsweredUnlessSilent) {
    server->SetAnswerHeartbeats(true);
    ASSERT_TRUE(client->SendHeartbeat());
    ASSERT_TRUE(server->Pump(100));
    TXmpFrame frame;
    ASSERT_TRUE(client->ReadFrame(frame, 2000)) << client->Error();
    EXPECT_TRUE(frame.IsHeartbeat());

    // Silent, the server still counts the heartbeat (2 in all) but sends none back within 100 ms.
    server->SetSilent(true);
    ASSERT_TRUE(client->SendHeartbeat());
    ASSERT_TRUE(server->Pump(100));
    EXPECT_EQ(server->HeartbeatsReceived(), 2);
    EXPECT_FALSE(client->ReadFrame(frame, 100));
}

TEST_F(RawPair, KeepAliveSendsHeartbeatsWhileReading) {
    // While the client pumps, its keep-alive sends heartbeats that the server must count.
    client->SetKeepAlive(20);
    ASSERT_TRUE(client->Pump(200));
    ASSERT_TRUE(server->Pump(50));
    EXPECT_GE(server->HeartbeatsReceived(), 1);

    client->SetSilent(true);
    // Heartbeats already in flight are drained first, so the count taken next only grows if
    // silence fails.
    ASSERT_TRUE(server->Pump(50));   // drain what is in flight
    int before = server->HeartbeatsReceived();
    ASSERT_TRUE(client->Pump(100));
    ASSERT_TRUE(server->Pump(50));
    EXPECT_EQ(server->HeartbeatsReceived(), before);
}

// A close is seen, yet a package sent before it can still be read; the next read then fails.
TEST_F(RawPair, ClosesAreSeenAndFramesBeforeThemKept) {
    ASSERT_TRUE(client->SendPackage(Package(0x5011, 1)));
    client->Close();
    EXPECT_TRUE(server->WaitClosed(2000));
    TFtdcPackage p;
    ASSERT_TRUE(server->ReadPackage(p, 100));
    EXPECT_EQ(p.header.transactionId, 0x5011u);
    EXPECT_FALSE(server->ReadPackage(p, 100));
}

TEST_F(RawPair, AbortIsAClose) {
    client->Abort();
    EXPECT_TRUE(server->WaitClosed(2000));
}

TEST_F(RawPair, MalformedStreamIsReportedAndCloseStillSeen) {
    // A header with no valid frame behind it is reported as "malformed"; the junk and close after
    // it must still be seen as a close.
    ASSERT_TRUE(client->Send(EncodeXmpHeader(2, 1, 0)));
    TXmpFrame frame;
    EXPECT_FALSE(server->ReadFrame(frame, 2000));
    EXPECT_NE(server->Error().find("malformed"), std::string::npos) << server->Error();
    ASSERT_TRUE(client->Send(TBytes(10, 0x55)));
    client->Close();
    EXPECT_TRUE(server->WaitClosed(2000));
}

TEST_F(RawPair, FrameOfAnotherLayerIsNotAPackage) {
    // A frame of a layer other than the package layer is refused with "not a package".
    ASSERT_TRUE(client->Send(EncodeXmpFrame(3, FromHex("01 00"))));
    TFtdcPackage p;
    EXPECT_FALSE(server->ReadPackage(p, 2000));
    EXPECT_NE(server->Error().find("not a package"), std::string::npos) << server->Error();
}

TEST(RawPeer, ConnectToAClosedPortFails) {
    uint16_t port;
    {
        // The listener is destroyed at the end of the block, so nothing listens on its port and
        // Connect returns nullptr within its 1000 limit.
        CRawListener gone;
        port = gone.Port();
    }
    EXPECT_EQ(CRawPeer::Connect(port, 1000), nullptr);
}

} // namespace
