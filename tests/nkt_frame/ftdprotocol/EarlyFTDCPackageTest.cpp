/*
 * Tests the early FTDC revisions in two ways. CEarlyFTDCPackage validates windows with a 20- or
 * 24-byte header and builds packages with MakePackage. The early branch of
 * CFTDCPackage::ValidPackage accepts an early package and points its header at a substitute built
 * in a work area. Most tests are case tables run under SCOPED_TRACE, with a report capture
 * counting the monitor lines each case writes. The expected windows come from the Early20, Early24
 * and TwoRecords byte builders.
 */
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

#include "EarlyRevisionKit.h"
#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using namespace varno_nkt::early_revision;
using korv_test::Bytes;
using korv_test::CReceivedPackage;
using korv_test::Early20;
using korv_test::Early24;
using korv_test::TwoRecords;
using korv_test::WindowOf;

namespace {

// Keeps the first n bytes; every caller here passes an n below the size, so nothing is padded.
std::string Cut(std::string s, size_t n) {
    s.resize(n);
    return s;
}

// The early header's ContentLength bytes (offset 14) set to n.
std::string Declaring(std::string s, unsigned n) {
    // ContentLength is two big-endian bytes at offsets 14 and 15; 13 becomes 0x00 0x0D and 0xFFFF
    // becomes 0xFF 0xFF, the casts keeping the low eight bits.
    s[14] = static_cast<char>(n >> 8);
    s[15] = static_cast<char>(n);
    return s;
}

// Early20 is a 20-byte header plus 14 record bytes (34), and Early24 is 24 + 14 = 38. A positive
// result is the whole length, -1 means too few bytes to judge, and -2 means an inconsistent length
// with one report. Reading Early20 as a 24-byte header leaves 10 content bytes against the
// declared 14, so it gives -2.
TEST(EarlyFTDCPackage, ValidPackageOverWindows) {
    struct Case {
        const char* name;
        int headerLength;
        std::string window;
        int result;
        size_t reports;
    } cases[] = {
        {"20-byte, consistent", EARLY_SHORT_HLEN, Early20(), 34, 0},
        {"20-byte, header only", EARLY_SHORT_HLEN, Declaring(Cut(Early20(), 20), 0), 20, 0},
        {"empty", EARLY_SHORT_HLEN, "", -1, 0},
        {"one byte short of a header", EARLY_SHORT_HLEN, Cut(Early20(), 19), -1, 0},
        {"content cut short", EARLY_SHORT_HLEN, Cut(Early20(), 33), -2, 1},
        {"declares one byte more", EARLY_SHORT_HLEN, Declaring(Early20(), 15), -2, 1},
        {"declares far past the window", EARLY_SHORT_HLEN, Declaring(Early20(), 0xFFFF), -2, 1},
        {"declares one byte less", EARLY_SHORT_HLEN, Declaring(Early20(), 13), -2, 1},
        {"a package and more bytes", EARLY_SHORT_HLEN, Early20() + Early20(), -2, 1},
        {"24-byte, consistent", EARLY_LONG_HLEN, Early24(), 38, 0},
        {"24-byte, short of its extra word", EARLY_LONG_HLEN, Cut(Early24(), 22), -1, 0},
        {"20-byte package read as 24-byte", EARLY_LONG_HLEN, Early20(), -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        CReceivedPackage received(c.window);
        CEarlyFTDCPackage early(c.headerLength);
        // From here early works on the window that received holds, so validation sees exactly
        // c.window.
        early.ShareBuffer(&received);
        EXPECT_EQ(early.ValidPackage(), c.result);
        EXPECT_EQ(monitor.Lines().size(), c.reports);
        // Success pops the header and leaves the 14 record bytes. Every failure, including -1,
        // leaves the window as it was.
        if (c.result > 0) {
            // The header is popped: the records are left.
            EXPECT_EQ(WindowOf(early), c.window.substr(static_cast<size_t>(c.headerLength)));
        } else {
            EXPECT_EQ(WindowOf(early), c.window);
        }
    }
}

// Every multi-byte field of Early24 is big-endian on the wire. For example, TID bytes 0x00 0x00
// 0x50 0x19 give 0x5019 and bytes 14 to 15 (0x00 0x0E) give ContentLength 14.
TEST(EarlyFTDCPackage, HeaderIsDecodedInHostOrder) {
    CReceivedPackage received(Early24());
    CEarlyFTDCPackage early(EARLY_LONG_HLEN);
    early.ShareBuffer(&received);
    ASSERT_EQ(early.ValidPackage(), 38);
    const TEarlyFTDCHeader& h = early.GetEarlyHeader();
    EXPECT_EQ(h.Version, 1);
    EXPECT_EQ(h.Chain, 'L');
    EXPECT_EQ(h.SequenceSeries, 1);
    EXPECT_EQ(h.TransactionId, 0x5019u);
    EXPECT_EQ(h.SequenceNo, 7u);
    EXPECT_EQ(h.FieldCount, 2);
    EXPECT_EQ(h.ContentLength, 14);
    EXPECT_EQ(h.RequestId, 3u);
    EXPECT_EQ(h.ExtraWord, 0xCAFEF00Du);
    EXPECT_EQ(early.GetActiveID(), 0);
}

// The report compares the window length minus the 20-byte header (34 - 20 = 14) with the declared
// 13, and prints the TID as eight hex digits.
TEST(EarlyFTDCPackage, InconsistentLengthReportNamesTidAndBothLengths) {
    korv_test::CReportCapture monitor;
    CReceivedPackage received(Declaring(Early20(), 13));
    vimbra_revision::CFTDCPackage early;
    early.ShareBuffer(&received);
    EXPECT_EQ(early.ValidPackage(), -2);
    ASSERT_EQ(monitor.Lines().size(), 1u);
    EXPECT_EQ(monitor.Lines()[0],
              "nkt_frame 5 FTDPackage Length Inconsistent: TransactionId=00005019,"
              "Length()-FTDCHLEN=14 m_FTDCHeader.ContentLength=13");
}

// Each revision's package fixes its header length at construction: vimbra uses 20 bytes, while
// stock and md use 24.
TEST(EarlyFTDCPackage, NewPackageIsVersionZeroChainL) {
    stock_revision::CFTDCPackage stock;
    md_revision::CFTDCPackage md;
    vimbra_revision::CFTDCPackage vimbra;
    EXPECT_EQ(vimbra.GetHeaderLength(), 20);
    EXPECT_EQ(stock.GetHeaderLength(), 24);
    EXPECT_EQ(md.GetHeaderLength(), 24);
    EXPECT_EQ(md.GetEarlyHeader().Version, 0);
    EXPECT_EQ(md.GetEarlyHeader().Chain, 'L');
}

TEST(EarlyFTDCPackage, MakePackageCountsRecordsAndWritesTheHeader) {
    struct Case {
        const char* name;
        int headerLength;
        std::string expected;
    } cases[] = {
        {"20-byte", EARLY_SHORT_HLEN, Early20()},
        {"24-byte", EARLY_LONG_HLEN, Early24()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEarlyFTDCPackage early(c.headerLength);
        // The 24-byte reserve leaves room in front for either header length; Truncate(0) empties
        // the body before the 14 record bytes go in.
        early.ConstructAllocate(100, 24);
        early.OpenBody();
        early.Truncate(0);
        ASSERT_TRUE(early.AppendData(TwoRecords().data(), 14));
        TEarlyFTDCHeader& h = early.EarlyHeader();
        h.Version = 1;
        h.SequenceSeries = 1;
        h.TransactionId = 0x5019;
        h.SequenceNo = 7;
        h.RequestId = 3;
        h.ExtraWord = 0xCAFEF00D;
        h.FieldCount = 99; // both recomputed
        h.ContentLength = 99;
        // MakePackage recomputes FieldCount (2) and ContentLength (14) over the 99s and writes the
        // header, so the window matches the early builder byte for byte.
        EXPECT_EQ(early.MakePackage(), 0);
        EXPECT_EQ(WindowOf(early), c.expected);
    }
}

TEST(EarlyFTDCPackage, MakePackageWithoutRoomFails) {
    struct Case {
        const char* name;
        int reserve;
        int content;
    } cases[] = {
        {"reserve one short of the header", 19, 14},
        {"content beyond a 16-bit length", 20, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vimbra_revision::CFTDCPackage early;
        early.ConstructAllocate(c.content, c.reserve);
        early.OpenBody();
        EXPECT_EQ(early.MakePackage(), -1);
        // A failed MakePackage pushes no header, so the window still holds only the content.
        EXPECT_EQ(early.Length(), c.content);
    }
}

// A record that runs past the end is not counted; three stray bytes are no record.
TEST(EarlyFTDCPackage, FieldCountSkipsWhatIsNoWholeRecord) {
    // The 19 content bytes end with a record header for 0x3003 that declares 9 bytes but is
    // followed by only one. FieldCount is therefore 2, while ContentLength still counts all 19
    // bytes.
    std::string content = TwoRecords() + Bytes({0x30, 0x03, 0x00, 0x09, 'x'});
    vimbra_revision::CFTDCPackage early;
    early.ConstructAllocate(100, 20);
    early.OpenBody();
    early.Truncate(0);
    early.AppendData(content.data(), static_cast<int>(content.size()));
    ASSERT_EQ(early.MakePackage(), 0);
    EXPECT_EQ(early.GetEarlyHeader().FieldCount, 2);
    EXPECT_EQ(early.GetEarlyHeader().ContentLength, content.size());
}

// The early branch of the version-10 package's validation.
TEST(FTDCPackageEarlyPath, ConsistentEarlyPackageGetsASubstituteHeader) {
    korv_test::CReportCapture monitor;
    CReceivedPackage pkg(Early20());
    EXPECT_EQ(pkg.ValidPackage(), 34);
    ASSERT_NE(pkg.GetHeader(), nullptr);
    EXPECT_EQ(pkg.GetHeader(), pkg.WorkArea());
    // The substitute header follows the version-10 layout: version 1 at byte 0, the series at
    // bytes 6 to 7 (1) and SequenceNo at bytes 12 to 15 (7). The chain, TID, lengths and request
    // id stay zero, so GetHeaderLength reads 0.
    std::string expected = Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x07});
    expected.resize(32, '\0');
    EXPECT_EQ(std::string(pkg.GetHeader(), 32), expected);
    EXPECT_EQ(pkg.GetVersion(), 1);
    EXPECT_EQ(pkg.GetHeaderLength(), 0);
    EXPECT_EQ(pkg.GetActiveID(), 1);
    EXPECT_EQ(pkg.GetSequenceNo(), 7u);
    EXPECT_EQ(pkg.GetValidHeaderLength(), 0);
    // The package passes the layers whole, to be converted later.
    EXPECT_EQ(WindowOf(pkg), Early20());
    EXPECT_TRUE(monitor.Lines().empty());
}

TEST(FTDCPackageEarlyPath, MalformedOrShortEarlyPackagesHaveNoHeader) {
    std::string version0 = Early20();
    version0[0] = 0;
    std::string version9 = Early20();
    version9[0] = 9;
    struct Case {
        const char* name;
        std::string window;
        int result;
    } cases[] = {
        {"early header cut short", Cut(Early20(), 19), -1},
        {"version byte only", Bytes({0x01}), -1},
        {"declares past the window", Declaring(Early20(), 15), -2},
        {"declares 65535 bytes", Declaring(Early20(), 0xFFFF), -2},
        {"declares less than the window", Declaring(Early20(), 0), -2},
        {"version 0", version0, 34},
        {"version 9", version9, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        CReceivedPackage pkg(c.window);
        EXPECT_EQ(pkg.ValidPackage(), c.result);
        EXPECT_EQ(pkg.GetHeader() != nullptr, c.result > 0);
        EXPECT_EQ(pkg.GetValidHeaderLength(), 0);
        EXPECT_EQ(WindowOf(pkg), c.window);
        if (c.result > 0) {
            EXPECT_EQ(pkg.GetVersion(), static_cast<uint8_t>(c.window[0]));
        }
    }
}

TEST(FTDCPackageEarlyPath, OtherRevisionsOfTheBuildSetting) {
    struct Case {
        const char* name;
        int revision;
        std::string window;
        int result;
    } cases[] = {
        {"24-byte", EARLY_REVISION_STOCK, Early24(), 38},
        {"24-byte market data", EARLY_REVISION_MD, Early24(), 38},
        {"24-byte given 20-byte bytes", EARLY_REVISION_STOCK, Early20(), -2},
        {"unknown revision 0", 0, Early20(), -2},
        {"unknown revision 4", 4, Early20(), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korv_test::CReportCapture monitor;
        CReceivedPackage pkg(c.window);
        // ValidAsRevision runs the early branch as a build set to another revision would. The
        // stock and md revisions read 24-byte headers, so 20-byte bytes fail, and revision values
        // the branch does not know give -2.
        EXPECT_EQ(pkg.ValidAsRevision(c.revision), c.result);
        EXPECT_EQ(pkg.GetHeader() != nullptr, c.result > 0);
        if (c.result > 0) {
            EXPECT_EQ(pkg.GetSequenceSeries(), 1);
            EXPECT_EQ(pkg.GetSequenceNo(), 7u);
            // The extra word has no place in the substitute header.
            EXPECT_EQ(pkg.GetSessionID(), 0u);
            EXPECT_EQ(pkg.GetRevisionWord(), 0u);
        }
    }
}

// A later version-10 validation of the same package object reads its own header again.
TEST(FTDCPackageEarlyPath, SubstituteHeaderDoesNotOutliveTheEarlyPackage) {
    CReceivedPackage pkg(Early20());
    ASSERT_EQ(pkg.ValidPackage(), 34);
    std::string v10 = korv_test::Converted();
    korv_test::CReceivedPackage other(v10);
    // The version-10 bytes are 32 header plus 14 records (46). The next validation points the
    // header back at the window start instead of the work area.
    pkg.ShareBuffer(&other);
    ASSERT_EQ(pkg.ValidPackage(), 46);
    EXPECT_EQ(pkg.GetHeader(), pkg.Address());
    EXPECT_EQ(pkg.GetHeaderLength(), 32);
}

} // namespace
