// The independent decoder against byte vectors written by hand from the wire layout.
#include "support/WireDecoder.h"

#include <gtest/gtest.h>

using namespace korv_test;

namespace {

// Version 10, type 'R', HeaderLength 32, chain 'L', ContentLength 12, series 0x0104, TID 0x5010,
// SequenceNo 0x01020304, RequestID 42, SessionID 0xdeadbeef, revision 5, reserved 0, then one
// field 0x3011 of 8 bytes.
const char* const kLoginPackage =
    "0a 52 20 4c 00 0c 01 04 00 00 50 10 01 02 03 04"
    "00 00 00 2a de ad be ef 00 00 00 05 00 00 00 00"
    "30 11 00 08 61 62 63 00 00 00 00 07";

// The heartbeat is a type-0 frame whose only extension entry is tag 5 with no data. The timeout
// announcement uses tag 7 with four data bytes holding the seconds big-endian, so TimeoutFrame(3)
// ends in 00 00 00 03. The parsed pair checks that each predicate accepts only its own tag.
TEST(WireXmp, ControlFramesHaveTheirFixedBytes) {
    EXPECT_EQ(HeartbeatFrame(), FromHex("00 02 00 00 05 00"));
    EXPECT_EQ(TimeoutFrame(3), FromHex("00 06 00 00 07 04 00 00 00 03"));

    std::vector<TXmpFrame> frames;
    std::string error;
    ASSERT_TRUE(ParseFrames(FromHex("00 02 00 00 05 00  00 06 00 00 07 04 00 01 00 02"), frames,
                            &error))
        << error;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].IsHeartbeat());
    EXPECT_FALSE(frames[0].IsTimeoutAnnouncement());
    uint32_t seconds = 0;
    EXPECT_TRUE(frames[1].IsTimeoutAnnouncement(&seconds));
    // The four data bytes 00 01 00 02, read big-endian, give 0x00010002.
    EXPECT_EQ(seconds, 0x00010002u);
    EXPECT_FALSE(frames[1].IsHeartbeat());
}

// An extension entry with tag 7 but a data length of 2 keeps its tag, yet it is not counted as a
// timeout announcement.
TEST(WireXmp, AnnouncementWithOtherDataLengthIsNotOne) {
    std::vector<TXmpFrame> frames;
    ASSERT_TRUE(ParseFrames(FromHex("00 04 00 00 07 02 00 03"), frames, nullptr));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Tag(), 7);
    EXPECT_FALSE(frames[0].IsTimeoutAnnouncement());
    // A control frame with no extension has no tag at all.
    ASSERT_TRUE(ParseFrames(FromHex("00 00 00 00"), frames, nullptr));
    // frames[0] now holds the new frame, so ParseFrames does not leave the earlier result in front
    // of it.
    EXPECT_EQ(frames[0].Tag(), -1);
    EXPECT_FALSE(frames[0].IsHeartbeat());
}

// Every cut from 0 (all bytes in the second Feed) to stream.size() (all in the first) is tried
// with a fresh parser. A header, extension or content split at any point must be buffered until
// the rest arrives, and then yield the same three frames in order.
TEST(WireXmp, FramesSurviveAnySplitOfTheStream) {
    TBytes stream = FromHex("02 00 00 03 01 00 41  00 02 00 00 05 00  02 04 00 01 09 02 aa bb 42");
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        CXmpStreamParser parser;
        std::vector<TXmpFrame> got;
        TXmpFrame frame;
        parser.Feed(stream.data(), cut);
        while (parser.Next(frame) == EParse::Frame) {
            got.push_back(frame);
        }
        parser.Feed(stream.data() + cut, stream.size() - cut);
        while (parser.Next(frame) == EParse::Frame) {
            got.push_back(frame);
        }
        ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
        // Pending() of zero confirms that no bytes are left buffered after the last frame is
        // taken.
        EXPECT_EQ(parser.Pending(), 0u);
        EXPECT_EQ(got[0].type, 2);
        EXPECT_EQ(got[0].content, FromHex("01 00 41"));
        EXPECT_TRUE(got[1].IsHeartbeat());
        // The third frame has E = 4 and N = 1: the four extension bytes 09 02 aa bb, then the
        // single content byte 42.
        EXPECT_EQ(got[2].extension, FromHex("09 02 aa bb"));
        EXPECT_EQ(got[2].content, FromHex("42"));
    }
}

// Each case is a 4-byte header of type, extension length E and big-endian content length N. The
// cases cap N at 4096 and allow E from 2 to 127, while E = 1 is refused. E = 0 parses in the
// announcement test.
TEST(WireXmp, HeaderLimits) {
    struct {
        const char* header;
        bool valid;
    } cases[] = {
        {"02 00 10 00", true},    // N = 4096
        {"02 00 10 01", false},   // N = 4097
        {"02 00 ff ff", false},
        {"02 01 00 00", false},   // E = 1
        {"02 80 00 00", false},   // E = 128
        {"02 7f 00 00", true},    // E = 127
        {"02 02 00 00", true},    // E = 2
    };
    for (const auto& c : cases) {
        TBytes header = FromHex(c.header);
        size_t e = header[1];
        size_t n = GetBe16(&header[2]);
        TBytes stream = header;
        // Valid headers get 4 + E + N filler bytes so that a whole frame is available. Invalid
        // ones are fed as the bare header, which must already be refused without waiting for more
        // bytes.
        if (c.valid) {
            stream.resize(4 + e + n, 0x11);
        }
        CXmpStreamParser parser;
        parser.Feed(stream.data(), stream.size());
        TXmpFrame frame;
        EParse r = parser.Next(frame);
        EXPECT_EQ(r, c.valid ? EParse::Frame : EParse::Malformed) << c.header;
        if (c.valid) {
            EXPECT_EQ(frame.extension.size(), e);
            EXPECT_EQ(frame.content.size(), n);
        } else {
            // Broken for good: later bytes cannot resynchronise it.
            parser.Feed(HeartbeatFrame().data(), 6);
            EXPECT_EQ(parser.Next(frame), EParse::Malformed);
            EXPECT_FALSE(parser.Error().empty());
        }
    }
}

// Two streams are refused: a whole heartbeat followed by a frame whose header promises five
// content bytes but supplies one, and a stream of two bytes, too short for a 4-byte header. The
// first must report an error that mentions "inside a frame".
TEST(WireXmp, StreamEndingInsideAFrameIsReported) {
    std::vector<TXmpFrame> frames;
    std::string error;
    EXPECT_FALSE(ParseFrames(FromHex("00 02 00 00 05 00 02 00 00 05 01"), frames, &error));
    EXPECT_NE(error.find("inside a frame"), std::string::npos) << error;
    EXPECT_FALSE(ParseFrames(FromHex("00 02"), frames, &error));
}

// EncodeXmpFrame takes the type, the content and an optional extension, yet it writes the
// extension before the content on the wire. With no extension E is 0, and 300 content bytes give N
// = 0x012c.
TEST(WireXmp, EncodedFrameCarriesBothLengths) {
    EXPECT_EQ(EncodeXmpFrame(2, FromHex("01 00 aa"), FromHex("09 01 ff")),
              FromHex("02 03 00 03 09 01 ff 01 00 aa"));
    TBytes big(300, 0);
    TBytes frame = EncodeXmpFrame(2, big);
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 4), FromHex("02 00 01 2c"));
}

// kLoginPackage is 44 bytes: a 32-byte header, then one record made of id 0x3011, a 2-byte length
// of 8 and eight data bytes, which matches ContentLength 12. Find with a second argument of 1
// gives null for an id that occurs once, and Count of an absent id is zero.
TEST(WireFtdc, HandWrittenPackageDecodesEveryHeaderField) {
    TFtdcPackage p;
    std::string error;
    ASSERT_TRUE(DecodeFtdc(FromHex(kLoginPackage), p, &error)) << error;
    EXPECT_EQ(p.header.version, 10);
    EXPECT_EQ(p.header.type, 'R');
    EXPECT_EQ(p.header.headerLength, 32);
    EXPECT_EQ(p.header.chain, 'L');
    EXPECT_EQ(p.header.contentLength, 12);
    EXPECT_EQ(p.header.sequenceSeries, 0x0104);
    EXPECT_EQ(p.header.transactionId, 0x5010u);
    EXPECT_EQ(p.header.sequenceNo, 0x01020304u);
    EXPECT_EQ(p.header.requestId, 42u);
    EXPECT_EQ(p.header.sessionId, 0xdeadbeefu);
    EXPECT_EQ(p.header.revision, 5u);
    EXPECT_EQ(p.header.reserved, 0u);
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_EQ(p.fields[0].id, 0x3011);
    EXPECT_EQ(p.fields[0].data, FromHex("61 62 63 00 00 00 00 07"));
    EXPECT_EQ(p.Find(0x3011), &p.fields[0]);
    EXPECT_EQ(p.Find(0x3011, 1), nullptr);
    EXPECT_EQ(p.Count(0x3000), 0u);

    // Encoding the decoded form gives the same bytes back.
    EXPECT_EQ(EncodeFtdc(p), FromHex(kLoginPackage));
}

// ContentLength is set to 999, but the encoder writes 16, the size of two records of a 4-byte
// id-and-length prefix plus 4 data bytes each. Header fields left unset come out as version 0x0a,
// type 0, header length 0x20 and chain 'L'.
TEST(WireFtdc, EncodeComputesContentLengthUnlessAskedNotTo) {
    TFtdcPackage p;
    p.header.transactionId = 0x5011;
    p.header.contentLength = 999;
    p.Add(0x3000, TBytes(4, 0xaa)).Add(0x3012, TBytes(4, 0xbb));
    TBytes bytes = EncodeFtdc(p);
    ASSERT_EQ(bytes.size(), 32u + 16u);
    EXPECT_EQ(GetBe16(&bytes[4]), 16);
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 12),
              FromHex("0a 00 20 4c 00 10 00 00 00 00 50 11"));
    EXPECT_EQ(TBytes(bytes.begin() + 32, bytes.end()),
              FromHex("30 00 00 04 aa aa aa aa 30 12 00 04 bb bb bb bb"));
    // Passing true keeps the stored 999 in the two bytes at offset 4.
    TBytes lying = EncodeFtdc(p, true);
    EXPECT_EQ(GetBe16(&lying[4]), 999);
}

TEST(WireFtdc, MalformedPackagesAreRefused) {
    TBytes good = FromHex(kLoginPackage);
    // with copies the good package and overwrites one byte. Offset 5 is the low byte of
    // ContentLength, offset 2 is HeaderLength and offset 0 is the version.
    auto with = [&](size_t offset, uint8_t value) {
        TBytes b = good;
        b[offset] = value;
        return b;
    };
    // stray appends two bytes and raises ContentLength to 14 so the length agrees, but two bytes
    // cannot form another 4-byte record prefix. overrun sets the record length at offset 34 to 9
    // while only 8 data bytes follow.
    TBytes stray = good;
    stray.insert(stray.end(), {0x30, 0x00});
    PutBe16(&stray[4], 14);
    TBytes overrun = good;
    PutBe16(&overrun[34], 9);
    TBytes extra = good;
    extra.push_back(0);

    struct {
        const char* what;
        TBytes bytes;
    } cases[] = {
        {"content length one less", with(5, 11)},
        {"content length one more", with(5, 13)},
        {"bytes beyond the content", extra},
        {"header length below 32", with(2, 31)},
        {"header length beyond the bytes", with(2, 200)},
        {"early revision", with(0, 9)},
        {"shorter than a header", TBytes(good.begin(), good.begin() + 31)},
        {"field running past the end", overrun},
        {"stray bytes after the last field", stray},
    };
    // Each case must fail and leave a non-empty message. Version 9 is refused, while versions 10
    // and 11 decode elsewhere.
    for (const auto& c : cases) {
        TFtdcPackage p;
        std::string error;
        EXPECT_FALSE(DecodeFtdc(c.bytes, p, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// ContentLength 0 with nothing after the 32-byte header decodes to a package with no fields.
TEST(WireFtdc, EmptyPackageAndNewerVersion) {
    TFtdcPackage p;
    std::string error;
    ASSERT_TRUE(DecodeFtdc(FromHex("0a 00 20 4c 00 00 00 01 00 00 50 11 00 00 00 01"
                                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                           p, &error))
        << error;
    EXPECT_TRUE(p.fields.empty());

    // Version 11 with a 36-byte header: records start after its own HeaderLength.
    TBytes v11 = FromHex("0b 00 24 4c 00 06 00 02 00 00 50 11 00 00 00 01"
                         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                         "ff ff ff ff 30 00 00 02 ab cd");
    // ContentLength 6 counts only the bytes after the 36-byte header: a 4-byte record prefix and
    // the data ab cd.
    ASSERT_TRUE(DecodeFtdc(v11, p, &error)) << error;
    EXPECT_EQ(p.header.version, 11);
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_EQ(p.fields[0].data, FromHex("ab cd"));
}

// From the cases, a byte from e1 to ef stands for a run of 1 to 15 zeros, so 16 zeros become ef
// e1. e0 escapes a literal byte in the e0 to ef range, and other bytes such as f0 pass through
// unchanged. A trailing e0 with nothing after it is refused.
TEST(WireCompress, ZeroRunCode) {
    struct {
        const char* plain;
        const char* coded;
    } cases[] = {
        {"00 00 00 41", "e3 41"},
        {"e5", "e0 e5"},
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "ef e1"},
        {"61 62 63", "61 62 63"},
        {"e0", "e0 e0"},
        {"00", "e1"},
        {"ef 00 f0", "e0 ef e1 f0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZeroRunEncode(FromHex(c.plain)), FromHex(c.coded)) << c.plain;
        TBytes back;
        ASSERT_TRUE(ZeroRunDecode(FromHex(c.coded), back)) << c.coded;
        EXPECT_EQ(back, FromHex(c.plain)) << c.coded;
    }
    TBytes out;
    EXPECT_FALSE(ZeroRunDecode(FromHex("41 e0"), out));
}

// FtdcFrame wraps the package in a type-2 XMP frame whose content begins with a two-byte
// compression header, 01 followed by the method byte. N = 0x2e = 46, that is, 2 header bytes plus
// the 44-byte package.
TEST(WireCompress, FtdcFrameNestsTheThreeHeaders) {
    TFtdcPackage p;
    ASSERT_TRUE(DecodeFtdc(FromHex(kLoginPackage), p, nullptr));
    TBytes frame = FtdcFrame(p);
    // 44-byte package: XMP 02 00 00 2e, compression 01 00, then the package unchanged.
    TBytes expected = FromHex("02 00 00 2e 01 00");
    TBytes pkg = FromHex(kLoginPackage);
    expected.insert(expected.end(), pkg.begin(), pkg.end());
    EXPECT_EQ(frame, expected);

    // Under each method the frame must decode back through DecodeFtdcFrame to the original package
    // bytes. content[1] is where the method byte sits.
    for (uint8_t method : {wire::kMethodNone, wire::kMethodZeroRun}) {
        std::vector<TXmpFrame> frames;
        ASSERT_TRUE(ParseFrames(FtdcFrame(p, method), frames, nullptr));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].content[1], method);
        TFtdcPackage back;
        std::string error;
        ASSERT_TRUE(DecodeFtdcFrame(frames[0], back, &error)) << error;
        EXPECT_EQ(EncodeFtdc(back), pkg);
    }
}

// Each frame parses as XMP but is refused by DecodeFtdcFrame: a type-0 frame, first byte 05
// instead of 01, method 07, a one-byte compression header, and a zero-run body that is a lone e0.
TEST(WireCompress, FramesOfOtherLayersAreNotPackages) {
    TFtdcPackage p;
    std::string error;
    struct {
        const char* what;
        TBytes frame;
    } cases[] = {
        {"control frame", HeartbeatFrame()},
        {"other active id", FromHex("02 00 00 02 05 00")},
        {"unknown method", FromHex("02 00 00 02 01 07")},
        {"short compression header", FromHex("02 00 00 01 01")},
        {"broken zero-run code", FromHex("02 00 00 03 01 03 e0")},
    };
    for (const auto& c : cases) {
        std::vector<TXmpFrame> frames;
        ASSERT_TRUE(ParseFrames(c.frame, frames, nullptr)) << c.what;
        EXPECT_FALSE(DecodeFtdcFrame(frames[0], p, &error)) << c.what;
    }
}

// Members are written back to back with no padding. Int takes 4 bytes big-endian two's complement,
// Text is zero-padded or cut to its width, Char takes 1 byte, and Double takes 8 bytes big-endian,
// so 1.5 becomes 3f f8 followed by six zeros.
TEST(WireRecord, MembersPackBigEndianInDeclarationOrder) {
    CRecordWriter w;
    w.Int(-2).Text("ab", 4).Char('L').Double(1.5).Text("toolong", 3);
    EXPECT_EQ(w.Bytes(), FromHex("ff ff ff fe 61 62 00 00 4c 3f f8 00 00 00 00 00 00 74 6f 6f"));

    CRecordReader r(w.Bytes());
    EXPECT_EQ(r.Int(), -2);
    EXPECT_EQ(r.Text(4), "ab");
    EXPECT_EQ(r.Char(), 'L');
    EXPECT_EQ(r.Double(), 1.5);
    EXPECT_EQ(r.Text(3), "too");   // no terminator inside the member
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Remaining(), 0u);
    // Reading past the end returns 0 and turns Ok() false.
    EXPECT_EQ(r.Int(), 0);
    EXPECT_FALSE(r.Ok());
}

} // namespace
