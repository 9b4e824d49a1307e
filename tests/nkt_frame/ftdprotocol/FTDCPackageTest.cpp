/*
 * Tests the version-10 CFTDCPackage end to end. It checks the exact wire bytes of a packed login
 * request and reads them back, then runs validation over crafted windows and checks the warning
 * text for a length mismatch. It also covers big-endian header decoding, inert accessors without a
 * header, the ContentLength MakePackage writes, reuse through PreparePackage, and the fatal exit
 * when the reserve is short. The helpers build headers byte by byte: version at 0, header length
 * at 2, chain at 3 and ContentLength at bytes 4 to 5.
 */
#include "ftdprotocol/FTDCPackage.h"

#include "event/EventMonitor.h"
#include "ftdfield/FtdData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

typedef std::vector<unsigned char> Bytes;

// Collects reports with their levels.
struct CReportSink : CMonitorSink {
    // Installs itself as the monitor sink at LOG_DEBUG so reports of every level are kept. The
    // destructor uninstalls it, so no later report reaches a destroyed sink.
    CReportSink() { MonitorSettings() = {this, LOG_DEBUG, false}; }
    ~CReportSink() override { MonitorSettings() = {nullptr, 0, false}; }
    void Write(const char*, int level, const char* text, bool) override {
        levels.push_back(level);
        lines.push_back(text);
    }
    std::vector<int> levels;
    std::vector<std::string> lines;
};

// A received package whose window holds exactly the given bytes.
struct CReceived : CFTDCPackage {
    explicit CReceived(const Bytes& bytes) {
        // The buffer is exactly the given size with no reserve, and Truncate(0) empties the body
        // before the append, so the window equals the bytes.
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        OpenBody();
        Truncate(0);
        AppendData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
};

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The text's bytes, then zeros up to size.
Bytes Text(const std::string& s, size_t size) {
    Bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

// A header of headerLength bytes (at least the 8 that carry the lengths) with the given version and
// ContentLength; every other byte 0.
Bytes Header(unsigned char version, unsigned char headerLength, unsigned contentLength) {
    // At least 8 bytes, so bytes 4 and 5 can be written even for header lengths like 0; Header(10,
    // 0, 32) gives 8 bytes with byte 2 equal to 0.
    Bytes h(headerLength < 8 ? 8 : headerLength, 0);
    h[0] = version;
    h[2] = headerLength;
    h[3] = 'L';
    // Big-endian ContentLength: 449 gives 0x01 0xC1, and 7 gives 0x00 0x07.
    h[4] = static_cast<unsigned char>(contentLength >> 8);
    h[5] = static_cast<unsigned char>(contentLength);
    return h;
}

Bytes Window(Bytes header, size_t contentBytes) {
    // Fills the content with 0xAB so it is never mistaken for zeroed header bytes.
    header.resize(header.size() + contentBytes, 0xAB);
    return header;
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes WindowBytes(const CPackage& pkg) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkg.Address());
    return Bytes(p, p + pkg.Length());
}

TEST(FTDCPackage, LoginRequestPacksToTheExactWireBytes) {
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "U0001");
    strcpy(login.Password, "secret");
    strcpy(login.UserProductInfo, "prodinfo");
    strcpy(login.IPAddress, "10.0.0.1");
    strcpy(login.MacAddress, "00:11:22:33:44:55");
    strcpy(login.DiskSerialNumber, "DSK-42");
    strcpy(login.UserCustom, "custom");
    strcpy(login.InterfaceProductInfo, "ifinfo");
    strcpy(login.ProtocolInfo, "FTDC 10");
    strcpy(login.TradingDay, "20240102");
    login.DataCenterID = 0x0A0B0C0D;

    CFTDCPackage pkg;
    // 1000 bytes are reserved in front of the body for the headers written later.
    pkg.ConstructAllocate(4000, 1000);
    pkg.PreparePackage(0x5010, 'L');
    pkg.SetRequestID(7);
    const CFieldDescribe& describe = FtdDescribe<CFTDKorvReqUserLoginField>();
    // AddField reserves one record of the descriptor's id and stream size and returns where its
    // content goes, which StructToStream then fills.
    char* content = pkg.AddField(describe.GetFieldID(),
                                 static_cast<unsigned short>(describe.GetStreamSize()));
    ASSERT_NE(content, nullptr);
    describe.StructToStream(&login, content, false);
    // As the publish end point stamps them.
    pkg.SetSequenceSeries(4);
    pkg.SetSequenceNo(0x105);
    EXPECT_EQ(pkg.MakePackage(), 0);

    // The type byte stays 0 because nothing here sets it.
    Bytes expected = {0x0A, 0x00, 0x20, 0x4C,   // version, type, header length, chain
                      0x01, 0xC1,               // ContentLength 449
                      0x00, 0x04,               // SequenceSeries
                      0x00, 0x00, 0x50, 0x10,   // TID
                      0x00, 0x00, 0x01, 0x05,   // SequenceNo
                      0x00, 0x00, 0x00, 0x07};  // RequestID
    expected.resize(32, 0);
    Append(expected, {0x30, 0x11, 0x01, 0xBD});
    Append(expected, Text("U0001", 16));
    Append(expected, Text("secret", 41));
    Append(expected, Text("prodinfo", 41));
    Append(expected, Text("10.0.0.1", 21));
    Append(expected, Text("00:11:22:33:44:55", 21));
    Append(expected, Text("DSK-42", 81));
    Append(expected, Text("custom", 129));
    Append(expected, Text("ifinfo", 41));
    Append(expected, Text("FTDC 10", 41));
    Append(expected, Text("20240102", 9));
    Append(expected, {0x0A, 0x0B, 0x0C, 0x0D});
    // The stream sizes sum to 16+41+41+21+21+81+129+41+41+9+4 = 445, which the record header
    // states as 0x01BD. ContentLength is 4 + 445 = 449.
    ASSERT_EQ(expected.size(), 32u + 4 + 445);
    EXPECT_EQ(WindowBytes(pkg), expected);

    // And the receiving side reads it back.
    CReceived received(expected);
    EXPECT_EQ(received.ValidPackage(), static_cast<int>(expected.size()));
    EXPECT_EQ(received.GetTransactionId(), 0x5010u);
    EXPECT_EQ(received.GetRequestID(), 7);
    // The active id read back is the sequence series, 4.
    EXPECT_EQ(received.GetActiveID(), 4);
    CFTDKorvReqUserLoginField back;
    EXPECT_EQ(received.GetSingleField(&describe, &back), 445);
    EXPECT_STREQ(back.DiskSerialNumber, "DSK-42");
    EXPECT_STREQ(back.TradingDay, "20240102");
    EXPECT_EQ(back.DataCenterID, 0x0A0B0C0D);
}

// -1 means more bytes are needed and -2 means malformed. A header length below 32 fails before the
// header is read. A length mismatch fails after it, so headerRead is true. Versions 0 to 9 take
// the early path: a 32-byte window read as a 20-byte early header declaring 0 bytes leaves 12
// extra bytes, so it fails with one report. Version 11 with a 40-byte header and 8 content bytes
// gives 48.
TEST(FTDCPackage, ValidPackageOverWindows) {
    struct Case {
        const char* name;
        Bytes window;
        int result;
        bool headerRead;
        int validHeaderLength;  // checked on success only
        size_t reports;
    } cases[] = {
        {"empty", {}, -1, false, 0, 0},
        {"version byte only", {0x0A}, -1, false, 0, 0},
        {"no header length byte yet", {0x0A, 0x00}, -1, false, 0, 0},
        {"short of the header", Cut(Header(10, 32, 0), 31), -1, false, 0, 0},
        {"short of a declared 40-byte header", Cut(Header(10, 40, 0), 36), -1, false, 0, 0},
        {"header length 31", Window(Header(10, 31, 1), 1), -2, false, 0, 0},
        {"header length 0", Window(Header(10, 0, 32), 32), -2, false, 0, 0},
        {"header length below 32 in a short window", {0x0A, 0x00, 0x10}, -2, false, 0, 0},
        {"exactly 32 bytes, no content", Window(Header(10, 32, 0), 0), 32, true, 32, 0},
        {"content length one short", Window(Header(10, 32, 7), 8), -2, true, 0, 1},
        {"content length one over", Window(Header(10, 32, 9), 8), -2, true, 0, 1},
        {"a package and more bytes", Window(Header(10, 32, 8), 11), -2, true, 0, 1},
        {"version 11 with its own header length", Window(Header(11, 40, 8), 8), 48, true, 40, 0},
        {"version 255", Window(Header(255, 32, 4), 4), 36, true, 32, 0},
        // 12 bytes after a 20-byte early header that declares none.
        {"early version 0", Window(Header(0, 32, 0), 0), -2, false, 0, 1},
        {"early version 9", Window(Header(9, 32, 0), 0), -2, false, 0, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReportSink sink;
        CReceived pkg(c.window);
        EXPECT_EQ(pkg.ValidPackage(), c.result);
        EXPECT_EQ(pkg.GetHeader() != nullptr, c.headerRead);
        if (c.headerRead) {
            EXPECT_EQ(pkg.GetHeader(), pkg.Address());
        }
        if (c.result > 0) {
            EXPECT_EQ(pkg.GetValidHeaderLength(), c.validHeaderLength);
        }
        EXPECT_EQ(sink.lines.size(), c.reports);
        // Validation never moves the window.
        EXPECT_EQ(WindowBytes(pkg), c.window);
    }
}

TEST(FTDCPackage, LengthMismatchIsReportedAtLevelFour) {
    CReportSink sink;
    CReceived pkg(Window(Header(10, 32, 7), 8));
    EXPECT_EQ(pkg.ValidPackage(), -2);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.levels[0], LOG_WARNING);
    // Len is the whole window (32 + 8 = 40), so the 8 content bytes differ from the declared 7.
    EXPECT_EQ(sink.lines[0], "nkt_frame 4 FTDCPackage::varno_nkt::CFTDCPackage::ValidPackage...error "
                             "body length. ContentLen [7], Len [40], HdrLen [32]");
}

TEST(FTDCPackage, ValidatedHeaderFieldsReadInHostOrder) {
    // Bytes 16 to 19 (0xFFFFFFFE) read as a signed request id of -2. The session id sits at bytes
    // 20 to 23 and the revision word at 24 to 27; 40 header bytes plus 4 content bytes give 44.
    Bytes h = {11,   'O',  40,   'C',  0x00, 0x04, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF,
               0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF,
               0x01, 0x02, 0x03, 0x04, 0,    0,    0,    0,    0,    0,    0,    0,
               0,    0,    0,    0};
    CReceived pkg(Window(h, 4));
    ASSERT_EQ(pkg.ValidPackage(), 44);
    EXPECT_EQ(pkg.GetVersion(), 11);
    EXPECT_EQ(pkg.GetType(), 'O');
    EXPECT_EQ(pkg.GetHeaderLength(), 40);
    EXPECT_EQ(pkg.GetChain(), 'C');
    EXPECT_EQ(pkg.GetContentLength(), 4);
    EXPECT_EQ(pkg.GetSequenceSeries(), 0x1234);
    EXPECT_EQ(pkg.GetActiveID(), 0x1234);
    EXPECT_EQ(pkg.GetTransactionId(), 0x89ABCDEFu);
    EXPECT_EQ(pkg.GetSequenceNo(), 0x00010203u);
    EXPECT_EQ(pkg.GetRequestID(), -2);
    EXPECT_EQ(pkg.GetSessionID(), 0xDEADBEEFu);
    EXPECT_EQ(pkg.GetRevisionWord(), 0x01020304u);
}

TEST(FTDCPackage, WithoutAHeaderAccessorsAreInert) {
    // Without a buffer there is no header, so the setters change nothing, the getters return 0 and
    // MakePackage still returns 0.
    CFTDCPackage pkg;
    EXPECT_EQ(pkg.GetHeader(), nullptr);
    pkg.SetSequenceSeries(3);
    pkg.SetRequestID(9);
    EXPECT_EQ(pkg.GetActiveID(), 0);
    EXPECT_EQ(pkg.GetRequestID(), 0);
    EXPECT_EQ(pkg.MakePackage(), 0);

    // A failed validation drops the header of an earlier one.
    CReceived received(Window(Header(10, 32, 0), 0));
    ASSERT_EQ(received.ValidPackage(), 32);
    // Two bytes are too few for a header, so the second validation gives -1 and clears the header
    // pointer the first one set.
    received.Truncate(2);
    EXPECT_EQ(received.ValidPackage(), -1);
    EXPECT_EQ(received.GetHeader(), nullptr);
}

// Two records of 8 content bytes each.
void AddTwoRecords(CFTDCPackage& pkg) {
    for (unsigned short id : {0x3001, 0x3002}) {
        // Each record is a 4-byte record header plus 8 content bytes, so two records make 24
        // content bytes and a 56-byte package.
        char* p = pkg.AddField(id, 8);
        ASSERT_NE(p, nullptr);
        memset(p, 0x5A, 8);
    }
}

TEST(FTDCPackage, MakePackageWritesTheContentLength) {
    CFTDCPackage pkg;
    pkg.ConstructAllocate(4000, 1000);
    pkg.PreparePackage(0x5018, 'L');
    AddTwoRecords(pkg);
    EXPECT_EQ(pkg.MakePackage(), 0);
    EXPECT_EQ(pkg.GetContentLength(), 24);
    const unsigned char* h = reinterpret_cast<const unsigned char*>(pkg.Address());
    EXPECT_EQ(h[4], 0x00);
    EXPECT_EQ(h[5], 0x18);
    EXPECT_EQ(pkg.Length(), 56);
    EXPECT_EQ(pkg.ValidPackage(), 56);
}

TEST(FTDCPackage, PreparePackageAfterUseLeavesOnlyTheNewHeader) {
    CFTDCPackage pkg;
    pkg.ConstructAllocate(4000, 1000);
    pkg.PreparePackage(0x5018, 'L');
    pkg.SetRequestID(12);
    pkg.SetSequenceSeries(1);
    pkg.SetSequenceNo(99);
    AddTwoRecords(pkg);
    pkg.MakePackage();
    // A lower layer's header in front, and the FTDC header popped again, as on the way down.
    ASSERT_NE(pkg.Push(4), nullptr);
    ASSERT_NE(pkg.Pop(36), nullptr);

    // PreparePackage drops the old body and writes a fresh 32-byte header ending at the reserve
    // boundary. The request id, series and number set before are gone; only the new TID and chain
    // appear.
    pkg.PreparePackage(0x89ABCDEF, 'C');
    const char* data = pkg.GetPackageBuffer()->Data();
    EXPECT_EQ(pkg.Address(), data + 1000 - 32);
    EXPECT_EQ(pkg.GetHeader(), pkg.Address());
    Bytes expected = {0x0A, 0x00, 0x20, 'C', 0, 0, 0, 0, 0x89, 0xAB, 0xCD, 0xEF};
    expected.resize(32, 0);
    EXPECT_EQ(WindowBytes(pkg), expected);
}

TEST(FTDCPackage, PreparePackageNeedsThirtyTwoBytesOfReserve) {
    CFTDCPackage exact;
    // A reserve of exactly 32 puts the header at the very start of the buffer.
    exact.ConstructAllocate(100, 32);
    exact.PreparePackage(1, 'L');
    EXPECT_EQ(exact.Address(), exact.GetPackageBuffer()->Data());
    EXPECT_EQ(exact.Length(), 32);

    struct Case {
        const char* name;
        int reserve;  // negative: no buffer at all
    } cases[] = {{"reserve 31", 31}, {"reserve 0", 0}, {"no buffer", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A short reserve or a missing buffer ends the process, so each case runs in a child and
        // the test reads its exit code and output.
        auto r = korv_test::RunInChild([&c] {
            // Shows the monitor's report on the child's stdout.
            struct CPrintSink : CMonitorSink {
                void Write(const char*, int, const char* text, bool) override {
                    fputs(text, stdout);
                }
            } sink;
            MonitorSettings() = {&sink, LOG_DEBUG, false};
            CFTDCPackage pkg;
            if (c.reserve >= 0) {
                pkg.ConstructAllocate(100, c.reserve);
            }
            pkg.PreparePackage(1, 'L');
            fputs("survived", stdout);
        });
        EXPECT_NE(r.exitCode, 0);
        // rfind at position 0 tests that the output starts with the emergency-exit text; the
        // absence of "survived" shows the process ended inside PreparePackage.
        EXPECT_EQ(r.out.rfind("EmergencyExit 1 :[tkn_frame] Error: EncodeHeader, pBuf is NULL ! in "
                              "line ",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(r.out.find("survived"), std::string::npos);
    }
}

} // namespace
