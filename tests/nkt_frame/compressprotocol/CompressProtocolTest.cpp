/*
 * Runs the compression layer inside a stack of scripted channel, XMP and a recording top layer.
 * Bytes are fed in at the bottom, and the test checks what reaches the wire. Each XMP frame's
 * content starts with the compression header: a target id, then a method byte. Method 3 content is
 * zero-run expanded, while 0 and unknown methods pass unchanged. Sending uses zero-run only when
 * AddMethod has named it for the sender's id and the encoded form is shorter and fits the area.
 * Otherwise the method byte stays 0.
 */
#include "compressprotocol/CompressProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/ZeroRun.h"
#include "event/SelectReactor.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "support/ReportCapture.h"
#include "xmpprotocol/XMPProtocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace varno_nkt;
using korv_test::Bytes;
using korv_test::CRecordingLayer;
using korv_test::CScriptedChannel;

namespace {

// The last two header bytes carry the content length high byte first. For an 80-byte payload
// behind a 2-byte compression header, the length is 82, so they are 0x00, 0x52.
std::string XmpFrame(const std::string& content) {
    int n = static_cast<int>(content.size());
    return Bytes({0x02, 0x00, n >> 8, n & 0xFF}) + content;
}

// Room of twice the input plus one covers every byte being escaped into two. The string is then
// cut to the length the codec reports.
std::string Encode(const std::string& plain) {
    std::string out(plain.size() * 2 + 1, '\0');
    int length = 0;
    EXPECT_EQ(ZeroRunCompress(plain.data(), static_cast<int>(plain.size()), &out[0],
                              static_cast<int>(out.size()), &length),
              ZERO_RUN_OK);
    out.resize(static_cast<size_t>(length));
    return out;
}

// A record-like payload: text padded with zeros, a byte in the code range, an integer.
std::string Payload() {
    std::string p = "IF2406";
    p.resize(31, '\0');
    p += Bytes({0xE4, 0x00, 0x00, 0x00, 0x2A});
    p.resize(80, '\0');
    return p;
}

// Channel, XMP, compression and a recording layer under id 1, as an FTDC session stacks them.
struct CompressStack : ::testing::Test {
    CSelectReactor reactor{false};
    CScriptedChannel channel;
    CChannelProtocol bottom{&reactor, &channel, 4358};
    CXMPProtocol xmp{&reactor};
    CCompressProtocol compress{&reactor};
    CRecordingLayer upper{&reactor};

    // The ids given to AttachLower are the ones headers name. Compressed frames address the upper
    // layer as 1, which is why every frame below begins with 0x01.
    void SetUp() override {
        xmp.AttachLower(&bottom, 0);
        compress.AttachLower(&xmp, 2);
        upper.AttachLower(&compress, 1);
    }
    // All queued bytes arrive in one read, so frames joined into one string also test splitting a
    // single read into several packages.
    void Receive(const std::string& bytes) {
        channel.QueueRead(bytes);
        bottom.HandleInput();
    }
    // What reaches the wire for a package of the upper layer.
    std::string SendFromUpper(const std::string& content) {
        // Reserving the upper layer's header room lets each lower layer put its header in front of
        // the content in place.
        CPackage* package = korv_test::MakeOutgoing(content, upper.GetHeaderReserve());
        EXPECT_EQ(upper.Send(package, nullptr), 0);
        package->Release();
        // Flush hands the queued bytes to the channel. Clearing written afterwards makes each call
        // return only its own frame.
        bottom.Flush();
        std::string out = channel.written;
        channel.written.clear();
        return out;
    }
};

} // namespace

TEST_F(CompressStack, HeaderReserveAddsTwoBytes) {
    // The test expects the compression layer to add its two header bytes to what the layers
    // beneath it reserve, giving 135.
    EXPECT_EQ(compress.GetHeaderReserve(), 135);
    EXPECT_EQ(compress.GetActiveID(), 2);
}

TEST_F(CompressStack, ReceivedPackagesReachTheNamedLayerPlainOrExpanded) {
    const std::string payload = Payload();
    // The last frame shows the escape rule: E0 E0 yields the byte E0, then E1 yields one zero,
    // giving E0 00.
    Receive(XmpFrame(Bytes({0x01, 0x00}) + payload) +
            XmpFrame(Bytes({0x01, 0x03}) + Encode(payload)) +
            // Any other method goes up as it is.
            XmpFrame(Bytes({0x01, 0x05}) + "as is") +
            XmpFrame(Bytes({0x01, 0x03}) + Bytes({0xE0, 0xE0, 0xE1})));
    ASSERT_EQ(upper.received.size(), 4u);
    EXPECT_EQ(upper.received[0], payload);
    EXPECT_EQ(upper.received[1], payload);
    EXPECT_EQ(upper.received[2], "as is");
    EXPECT_EQ(upper.received[3], Bytes({0xE0, 0x00}));
    // Every delivery names the compression layer as the one it came from, never XMP.
    for (CProtocol* lower : upper.lowers) {
        EXPECT_EQ(lower, &compress);
    }
}

TEST_F(CompressStack, UndeliverableContentIsDroppedAndTheStreamGoesOn) {
    korv_test::CReportCapture monitor;
    std::string tooLarge = Bytes({0x01, 0x03}) + std::string(600, '\xEF');  // 9000 zeros
    // Each bad frame is dropped on its own. Unknown id 7 and the one-byte header leave no report.
    // The trailing escape reports "malformed" and the 9000-zero expansion reports "too large". The
    // final plain frame still arrives.
    Receive(XmpFrame(Bytes({0x07, 0x00}) + "no such layer") +
            XmpFrame(Bytes({0x01, 0x03, 0x41, 0xE0})) +  // trailing escape
            XmpFrame(tooLarge) +
            XmpFrame(Bytes({0x01})) +                    // half a header
            XmpFrame(Bytes({0x01, 0x00}) + "after"));
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0], "after");
    ASSERT_EQ(monitor.Lines().size(), 2u);
    EXPECT_NE(monitor.Lines()[0].find("malformed"), std::string::npos) << monitor.Lines()[0];
    EXPECT_NE(monitor.Lines()[1].find("too large"), std::string::npos) << monitor.Lines()[1];
}

TEST_F(CompressStack, ExpansionFillingTheAreaIsDelivered) {
    // 8190 zeros: 546 runs of 15 leave exactly 15 bytes free after the last step but one.
    std::string runs(546, '\xEF');
    Receive(XmpFrame(Bytes({0x01, 0x03}) + runs));
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0], std::string(8190, '\0'));
}

TEST_F(CompressStack, SendsUncompressedUnlessTheTableSaysZeroRun) {
    const std::string payload = Payload();
    // With no method set for id 1, the method byte is 0 and the payload follows unchanged.
    EXPECT_EQ(SendFromUpper(payload), XmpFrame(Bytes({0x01, 0x00}) + payload));

    // The method table is keyed by the id of the layer that sends.
    compress.AddMethod(1, COMPRESS_METHOD_ZERO_RUN);
    EXPECT_EQ(SendFromUpper(payload), XmpFrame(Bytes({0x01, 0x03}) + Encode(payload)));
    // Not shorter when encoded: sent plain.
    EXPECT_EQ(SendFromUpper("abc"), XmpFrame(Bytes({0x01, 0x00}) + "abc"));
}

// Push is overridden to record each package the compression layer hands down, so no XMP framing or
// channel write is involved.
TEST(CompressProtocolTest, FormTooLargeForTheAreaIsSentPlain) {
    CSelectReactor reactor{false};
    struct CCapture : CProtocol {
        using CProtocol::CProtocol;
        int Push(CPackage* package, CProtocol*) override {
            sent.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
            return 0;
        }
        std::vector<std::string> sent;
    } lower{&reactor, 0, nullptr, nullptr};
    CCompressProtocol compress{&reactor};
    CRecordingLayer upper{&reactor};
    compress.AttachLower(&lower, 2);
    upper.AttachLower(&compress, 1);
    compress.AddMethod(1, COMPRESS_METHOD_ZERO_RUN);

    // Shorter when encoded (8534 bytes), but more than the 8192-byte area holds.
    std::string big = std::string(8000, '\0') + std::string(8000, 'a');
    // A reserve of 16 is enough for the two-byte compression header.
    CPackage* package = korv_test::MakeOutgoing(big, 16);
    EXPECT_EQ(upper.Send(package, nullptr), 0);
    package->Release();
    ASSERT_EQ(lower.sent.size(), 1u);
    // The fallback keeps method 0 and all 16000 bytes after the header.
    EXPECT_EQ(lower.sent[0], Bytes({0x01, 0x00}) + big);
}
