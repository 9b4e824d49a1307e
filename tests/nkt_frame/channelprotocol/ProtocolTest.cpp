/*
 * Tests the CProtocol base layer: linking layers, sending and the receive loop. AttachLower adds
 * the lower layer's header reserve and sets the active id, and Send puts each header into room in
 * front of the caller's window before pushing to every lower layer. HandlePackage asks the layer's
 * package type to validate one frame at a time, routes each frame by active id to an upper layer,
 * to a default handler or to nobody, and stops on a refusal, a malformed frame or an impossible
 * length. A toy frame type and a sink layer give the tests a small stack.
 */
#include "channelprotocol/Protocol.h"

#include "event/SelectReactor.h"
#include "support/ReportCapture.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace varno_nkt;
using korv_test::Bytes;
using korv_test::CRecordingLayer;

namespace {

// A toy frame: id byte, length byte, payload. A length of 0xFF is malformed.
class CToyPackage : public CPackage {
public:
    // The first byte is read as unsigned so that ids above 127 stay positive.
    int GetActiveID() override { return Length() > 0 ? static_cast<uint8_t>(Address()[0]) : 0; }
    // Returns -1 while a frame is incomplete and -7 for the malformed length 0xFF. Otherwise it
    // narrows the window to one frame and returns its size: {3,2,'h','i',…} gives 4.
    int ValidPackage() override {
        if (Length() < 2) {
            return -1;
        }
        int len = static_cast<uint8_t>(Address()[1]);
        if (len == 0xFF) {
            return -7;
        }
        if (Length() < 2 + len) {
            return -1;
        }
        // Truncating hides the following frames from the upper layer, and the header length of 2
        // lets the loop hand on only the payload, as "hi" in the routing test shows.
        Truncate(2 + len);
        m_nValidHeaderLength = 2;
        return 2 + len;
    }
};

// A layer framing its content as toy frames; counts the malformed streams it sees.
class CToyLayer : public CProtocol {
public:
    CToyLayer(CReactor* reactor, int reserve)
        : CProtocol(reactor, reserve, new CToyPackage, new CToyPackage) {}
    // Counts the error and returns 0, yet HandlePackage still returns the -7 from validation.
    int OnRecvErrorPackage(CPackage*) override {
        errors++;
        return 0;
    }
    int Push(CPackage* package, CProtocol* upper) override {
        // The send package shares the caller's buffer; ReleaseBuffer afterwards brings its
        // reference count back to 1.
        m_pSendPackage->ShareBuffer(package);
        // The length is taken before Push opens the header, so it counts only the payload.
        int len = m_pSendPackage->Length();
        // Opens the two bytes reserved in the constructor in front of the payload.
        char* header = m_pSendPackage->Push(2);
        header[0] = static_cast<char>(upper->GetActiveID());
        header[1] = static_cast<char>(len);
        int r = Send(m_pSendPackage, upper);
        m_pSendPackage->ReleaseBuffer();
        return r;
    }
    int errors = 0;
};

// The bottom of a test stack: keeps what reaches it.
class CSinkLayer : public CProtocol {
public:
    // Has no reserve and no packages. The -5 returned from Push lets tests check that Send ignores
    // lower-layer results.
    explicit CSinkLayer(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int Push(CPackage* package, CProtocol* upper) override {
        pushed.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
        from.push_back(upper);
        return -5;
    }
    std::vector<std::string> pushed;
    std::vector<CProtocol*> from;
};

// Bytes as they arrive from below, in a package of their own.
std::unique_ptr<CPackage> Incoming(const std::string& bytes) {
    // The buffer holds exactly the given bytes with no header room, and OpenBody makes Address
    // point at them.
    auto package = std::make_unique<CPackage>();
    package->ConstructAllocate(static_cast<int>(bytes.size()), 0);
    package->OpenBody();
    bytes.copy(package->Address(), bytes.size());
    return package;
}

struct ProtocolTest : ::testing::Test {
    CSelectReactor reactor{false};
    CSinkLayer bottom{&reactor};
    // The toy layer has a reserve of 2 for its header and sits under up3 (id 3) and up4 (id 4).
    CToyLayer toy{&reactor, 2};
    CRecordingLayer up3{&reactor};
    CRecordingLayer up4{&reactor};
    void SetUp() override {
        toy.AttachLower(&bottom, 0);
        up3.AttachLower(&toy, 3);
        up4.AttachLower(&toy, 4);
    }
};

TEST_F(ProtocolTest, AttachingAddsTheLowerReserveEachTimeButLinksOnce) {
    CToyLayer layer(&reactor, 10);
    CToyLayer lower(&reactor, 5);
    layer.AttachLower(&lower, 7);
    layer.AttachLower(&lower, 8);
    // 10 + 5 + 5: every attach adds the lower reserve, and detaching does not subtract it.
    EXPECT_EQ(layer.GetHeaderReserve(), 20);
    // The second attach replaces the id but adds no second link.
    EXPECT_EQ(layer.GetActiveID(), 8);
    EXPECT_EQ(layer.GetLowers().size(), 1u);
    EXPECT_EQ(lower.GetUppers().size(), 1u);
    layer.DetachLower(&lower);
    EXPECT_TRUE(layer.GetLowers().empty());
    EXPECT_TRUE(lower.GetUppers().empty());
    EXPECT_EQ(layer.GetHeaderReserve(), 20);
}

TEST_F(ProtocolTest, DetachUnlinksThisLayerEvenWhenAnotherSharesItsId) {
    CRecordingLayer twin(&reactor);
    twin.AttachLower(&toy, 4);
    up4.DetachLower(&toy);
    // Detaching removes up4 itself, not the twin that shares id 4, and the remaining order is
    // kept.
    ASSERT_EQ(toy.GetUppers().size(), 2u);
    EXPECT_EQ(toy.GetUppers()[0], &up3);
    EXPECT_EQ(toy.GetUppers()[1], &twin);
}

TEST_F(ProtocolTest, DestroyedLayerLeavesNoPointerAboveOrBelow) {
    auto middle = std::make_unique<CToyLayer>(&reactor, 2);
    middle->AttachLower(&bottom, 1);
    CRecordingLayer top(&reactor);
    top.AttachLower(middle.get(), 9);
    // Destroying the middle layer unlinks it from both sides, while bottom keeps its link to toy.
    middle.reset();
    EXPECT_TRUE(top.GetLowers().empty());
    ASSERT_EQ(bottom.GetUppers().size(), 1u);
    EXPECT_EQ(bottom.GetUppers()[0], &toy);
}

TEST_F(ProtocolTest, SendPutsHeadersInFrontAndIgnoresLowerResults) {
    CSinkLayer second(&reactor);
    toy.AttachLower(&second, 0);
    CPackage* package = korv_test::MakeOutgoing("abc", 8);
    EXPECT_EQ(toy.Push(package, &up4), 0);
    ASSERT_EQ(bottom.pushed.size(), 1u);
    // The header {4,3} is up4's id and the payload length. Both lower layers get the same bytes,
    // and Push returns 0 although each sink returned -5.
    EXPECT_EQ(bottom.pushed[0], Bytes({4, 3}) + "abc");
    EXPECT_EQ(bottom.from[0], &toy);
    EXPECT_EQ(second.pushed, bottom.pushed);
    // The caller's window is untouched: the header went into the room in front of it.
    EXPECT_EQ(std::string(package->Address(), 3), "abc");
    EXPECT_EQ(package->GetPackageBuffer()->GetRefCount(), 1);
    package->Release();
}

TEST_F(ProtocolTest, ReceiveLoopRoutesEveryCompleteFrameInOrderAndKeepsTheRest) {
    auto in = Incoming(Bytes({3, 2}) + "hi" + Bytes({4, 0}) + Bytes({3, 1}) + "x" + Bytes({4, 5}) +
                       "ab");
    EXPECT_EQ(toy.HandlePackage(in.get(), &bottom), 0);
    // Frames {3,2}"hi" and {3,1}"x" go to up3, and {4,0} gives up4 an empty payload. {4,5}"ab" is
    // short of 5 payload bytes, so validation returns -1 and the loop stops.
    EXPECT_EQ(up3.received, (std::vector<std::string>{"hi", "x"}));
    EXPECT_EQ(up4.received, (std::vector<std::string>{""}));
    EXPECT_EQ(up3.lowers[0], &toy);
    // The incomplete frame stays in the lower layer's package.
    EXPECT_EQ(std::string(in->Address(), in->Length()), Bytes({4, 5}) + "ab");
    EXPECT_EQ(in->GetPackageBuffer()->GetRefCount(), 1);
}

TEST_F(ProtocolTest, FramesForNobodyAreConsumedOrGoToTheDefaultHandler) {
    auto in = Incoming(Bytes({9, 1}) + "z");
    EXPECT_EQ(toy.HandlePackage(in.get(), &bottom), 0);
    // With no upper layer for id 9 and no default handler, the frame is simply consumed.
    EXPECT_EQ(in->Length(), 0);

    CRecordingLayer fallback(&reactor);
    fallback.result = 6;
    toy.SetDefaultHandler(&fallback);
    auto again = Incoming(Bytes({9, 1}) + "z");
    // The default handler's result, 6, becomes HandlePackage's result.
    EXPECT_EQ(toy.HandlePackage(again.get(), &bottom), 6);
    // The default handler sees the frame with its header still in place.
    EXPECT_EQ(fallback.received, (std::vector<std::string>{Bytes({9, 1}) + "z"}));
}

TEST_F(ProtocolTest, RefusedFrameStopsTheLoopUnconsumed) {
    up3.result = -1;
    auto in = Incoming(Bytes({4, 1}) + "a" + Bytes({3, 1}) + "b" + Bytes({4, 1}) + "c");
    // up4 takes "a"; up3 refuses "b" with -1, so the loop returns -1 and leaves that frame and the
    // rest in place.
    EXPECT_EQ(toy.HandlePackage(in.get(), &bottom), -1);
    EXPECT_EQ(up4.received, (std::vector<std::string>{"a"}));
    EXPECT_EQ(std::string(in->Address(), in->Length()), Bytes({3, 1}) + "b" + Bytes({4, 1}) + "c");
    EXPECT_EQ(in->GetPackageBuffer()->GetRefCount(), 1);
}

TEST_F(ProtocolTest, MalformedFrameIsReportedToTheLayerAndEndsTheLoop) {
    auto in = Incoming(Bytes({4, 1}) + "a" + Bytes({3, 0xFF}) + Bytes({4, 1}) + "c");
    // The 0xFF length fails validation with -7 after "a" was delivered, so the "c" frame is never
    // routed.
    EXPECT_EQ(toy.HandlePackage(in.get(), &bottom), -7);
    EXPECT_EQ(toy.errors, 1);
    EXPECT_EQ(up4.received.size(), 1u);
}

// A package type claiming more than it holds, or nothing at all, cannot make the loop read past
// the window or spin.
class CLyingPackage : public CPackage {
public:
    explicit CLyingPackage(int claim) : m_claim(claim) {}
    // Returns the claimed length unchanged, however much the package holds.
    int ValidPackage() override { return m_claim; }

private:
    int m_claim;
};

TEST(ProtocolLoopTest, ImpossibleLengthsEndTheLoopAsErrors) {
    CSelectReactor reactor(false);
    korv_test::CReportCapture monitor;
    for (int claim : {0, 99}) {
        // A null send package is enough here, since the test only receives.
        CProtocol layer(&reactor, 0, new CLyingPackage(claim), nullptr);
        auto in = Incoming("abc");
        // A claim of 0 would make no progress and 99 exceeds the 3 bytes held. Both give -2 and
        // leave the package untouched.
        EXPECT_EQ(layer.HandlePackage(in.get(), nullptr), -2) << claim;
        EXPECT_EQ(in->Length(), 3) << claim;
    }
    // Only the claim of 99 logs a line; the claim of 0 ends the loop without one.
    ASSERT_EQ(monitor.Lines().size(), 1u);
    EXPECT_EQ(monitor.Lines()[0],
              "protocol 2 CProtocol::varno_nkt::CProtocol::HandlePackage, Package pop failed, "
              "handle error package, len[99], PackageLen[3] !");
}

} // namespace
