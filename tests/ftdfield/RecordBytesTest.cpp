// Wire bytes written out by hand, offset by offset, for the records whose layouts go wrong most
// easily: numbers at odd offsets, interleaved price levels, and the largest records.
#include "RecordMembers.h"
#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

using record_test::Bytes;

// Takes the description from the record's type, so each test passes only the record.
template <class T>
Bytes Encode(const T& record) {
    return record_test::Encode(FtdDescribe<T>(), &record);
}

// The record is filled from wire; callers pass a buffer of the record's full stream size.
template <class T>
T Decode(const Bytes& wire) {
    T record;
    FtdDescribe<T>().StreamToStruct(&record, reinterpret_cast<const char*>(wire.data()), false);
    return record;
}

// The caller keeps offset plus length within wire.
void Put(Bytes& wire, size_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), wire.begin() + offset);
}
// Copies the text without its terminator; the zero-filled buffer supplies the zero after it.
void Put(Bytes& wire, size_t offset, const char* text) {
    std::copy(text, text + strlen(text), wire.begin() + offset);
}
Bytes Slice(const Bytes& wire, size_t offset, size_t size) {
    return Bytes(wire.begin() + offset, wire.begin() + offset + size);
}

template <class T>
std::string Dump(const T& record) {
    return record_test::Dump(FtdDescribe<T>(), &record);
}

// SubAcctNo -1 and OfferVolume 0x7FFFFFFF test the sign and top bits, and UserOrderLocalID
// 0x01020304 shows the byte order; fields not set here keep their initial values.
CFTDKorvReqQuoteField SampleQuote() {
    CFTDKorvReqQuoteField q;
    strcpy(q.UserCustom, "c1");
    strcpy(q.InvestorID, "inv9");
    q.ExchangeID = '1';
    strcpy(q.StockCode, "10001234");
    q.BidOrderType = '0';
    q.SubAcctNo = -1;
    q.UserOrderLocalID = 0x01020304;
    q.BidVolume = 100;
    q.OfferVolume = 0x7FFFFFFF;
    q.BidPrice = 1.5;
    q.OfferPrice = -2.25;
    return q;
}

// Four integers from offset 77 and two doubles from offset 93: none of them aligned.
TEST(RecordBytes, QuoteRequestPacksItsNumbersFromOddOffsets) {
    // From the offsets below, AppID-like texts end before 52, ExchangeID sits at 52, BidOrderType
    // at 75 and OfferOrderType at 76; the four integers follow from 77 and the doubles end at 101
    // + 8 = 109; 100 is 0x64, 1.5 is 3FF8 and -2.25 is C002 in their top bytes.
    Bytes expected(109, 0x00);
    Put(expected, 0, "c1");
    Put(expected, 33, "inv9");
    expected[52] = '1';
    Put(expected, 53, "10001234");
    expected[75] = '0';
    Put(expected, 77, {0xFF, 0xFF, 0xFF, 0xFF});
    Put(expected, 81, {0x01, 0x02, 0x03, 0x04});
    Put(expected, 85, {0x00, 0x00, 0x00, 0x64});
    Put(expected, 89, {0x7F, 0xFF, 0xFF, 0xFF});
    Put(expected, 93, {0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Put(expected, 101, {0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(Encode(SampleQuote()), expected);

    // Decoding the hand-written bytes must give the sample values back, -1 and the largest int
    // included.
    CFTDKorvReqQuoteField back = Decode<CFTDKorvReqQuoteField>(expected);
    EXPECT_EQ(back.SubAcctNo, -1);
    EXPECT_EQ(back.OfferVolume, 0x7FFFFFFF);
    EXPECT_EQ(back.BidPrice, 1.5);
    EXPECT_EQ(back.OfferPrice, -2.25);
    EXPECT_STREQ(back.StockCode, "10001234");
}

TEST(RecordBytes, QuoteRequestDumpLine) {
    CFTDKorvReqQuoteField q = SampleQuote();
    // In the expected line DBL_MAX comes out as an empty value, SubAcctNo -1 as 4294967295, and
    // unset characters and texts as empty.
    q.OfferPrice = DBL_MAX;
    EXPECT_EQ(Dump(q),
              "[CFTDKorvReqQuoteField,UserCustom,c1,InvestorID,inv9,ExchangeID,1,"
              "StockCode,10001234,ReplyInquiryReqID,,BidOrderType,0,OfferOrderType,,"
              "SubAcctNo,4294967295,UserOrderLocalID,16909060,BidVolume,100,"
              "OfferVolume,2147483647,BidPrice,1.500000,,OfferPrice,]");
}

// Level 1 sits among the day's prices, levels 2 to 5 come bid side first, then ask side.
TEST(RecordBytes, DepthMarketDataInterleavesItsPriceLevels) {
    CFTDKorvDepthMarketDataField md;
    strcpy(md.TradingDay, "20240102");
    md.AskPrice1 = 12.75;
    md.AskVolume1 = 5;
    md.Bidvolume1 = 0x01020304;
    md.UpdateMillisec = 999;
    md.MarketStatus = 'T';
    md.BidPrice2 = -2.25;
    md.BidVolume2 = 7;
    md.AskVolume5 = -2;
    md.PriceDelte1 = 100.0;
    md.PriceDelte2 = 0.1;
    md.AuctionQty = 0x0A0B0C0D;

    // 12.75 is 0x4029800000000000, 999 is 0x3E7, 100.0 is 0x4059000000000000, 0.1 is
    // 0x3FB999999999999A and -2 is FFFFFFFE.
    Bytes expected(299, 0x00);
    Put(expected, 0, "20240102");
    Put(expected, 60, {0x40, 0x29, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
    Put(expected, 68, {0x00, 0x00, 0x00, 0x05});
    Put(expected, 80, {0x01, 0x02, 0x03, 0x04});
    Put(expected, 165, {0x00, 0x00, 0x03, 0xE7});
    expected[170] = 'T';
    Put(expected, 171, {0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Put(expected, 179, {0x00, 0x00, 0x00, 0x07});
    Put(expected, 263, {0xFF, 0xFF, 0xFF, 0xFE});
    Put(expected, 267, {0x40, 0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Put(expected, 275, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A});
    Put(expected, 295, {0x0A, 0x0B, 0x0C, 0x0D});
    const Bytes wire = Encode(md);
    ASSERT_EQ(wire.size(), 299u);
    // The member slices are compared first so a failure names the member before the whole-buffer
    // comparison.
    EXPECT_EQ(Slice(wire, 60, 8), Slice(expected, 60, 8)) << "AskPrice1";
    EXPECT_EQ(Slice(wire, 80, 4), Slice(expected, 80, 4)) << "Bidvolume1";
    EXPECT_EQ(Slice(wire, 171, 8), Slice(expected, 171, 8)) << "BidPrice2";
    EXPECT_EQ(Slice(wire, 263, 4), Slice(expected, 263, 4)) << "AskVolume5";
    EXPECT_EQ(Slice(wire, 275, 8), Slice(expected, 275, 8)) << "PriceDelte2";
    EXPECT_EQ(wire, expected);

    CFTDKorvDepthMarketDataField back = Decode<CFTDKorvDepthMarketDataField>(expected);
    EXPECT_EQ(back.AskPrice1, 12.75);
    EXPECT_EQ(back.Bidvolume1, 0x01020304);
    EXPECT_EQ(back.BidPrice2, -2.25);
    EXPECT_EQ(back.AskVolume5, -2);
    // 0.1 compares exactly because decoding restores the same eight bytes that were encoded.
    EXPECT_EQ(back.PriceDelte2, 0.1);
    EXPECT_EQ(back.AuctionQty, 0x0A0B0C0D);
}

// The largest record: a 4097-byte text whose every byte goes out, then its length at 4097.
TEST(RecordBytes, ProxyCertificateOutCarriesTheWholeTextThenItsLength) {
    CFTDKorvDSProxyUserCertOutField out;
    // 4096 'x' bytes fill all but the last byte of the text, which stays zero.
    memset(out.UserCertRspInfo, 'x', 4096);
    memcpy(out.UserCertRspInfo, "MIIB", 4);
    out.UserCertRspInfo[2048] = 'm';
    out.UserCertRspInfoLen = 4096;

    // The text takes bytes 0 to 4096 with its zero at 4096, then the length 4096 = 0x1000 takes
    // bytes 4097 to 4100, 4101 in all.
    Bytes expected(4101, 'x');
    Put(expected, 0, "MIIB");
    expected[2048] = 'm';
    expected[4096] = 0x00;
    Put(expected, 4097, {0x00, 0x00, 0x10, 0x00});
    const Bytes wire = Encode(out);
    ASSERT_EQ(wire.size(), 4101u);
    EXPECT_EQ(Slice(wire, 0, 5), (Bytes{'M', 'I', 'I', 'B', 'x'}));
    EXPECT_EQ(Slice(wire, 2047, 3), (Bytes{'x', 'm', 'x'}));
    EXPECT_EQ(Slice(wire, 4095, 6), (Bytes{'x', 0x00, 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(wire, expected);

    CFTDKorvDSProxyUserCertOutField back = Decode<CFTDKorvDSProxyUserCertOutField>(expected);
    EXPECT_EQ(back.UserCertRspInfoLen, 4096);
    // The zero at 4096 ends the decoded text, so strlen counts all 4096 bytes.
    EXPECT_EQ(strlen(back.UserCertRspInfo), 4096u);
    EXPECT_EQ(back.UserCertRspInfo[2048], 'm');
}

// The response piece has one character more before its data, so its counters sit a byte later.
TEST(RecordBytes, CertificatePiecesPlaceTheirCountersAsTheirLayoutsSay) {
    CFTDKorvDSUserCertReqDataField req;
    strcpy(req.AppID, "app");
    req.TotalNum = 3;
    req.CurrentNum = 2;
    const Bytes reqWire = Encode(req);
    ASSERT_EQ(reqWire.size(), 840u);
    EXPECT_EQ(Slice(reqWire, 0, 4), (Bytes{'a', 'p', 'p', 0x00}));
    // The request text's last byte, 831, is zero; TotalNum follows at 832 and CurrentNum at 836.
    EXPECT_EQ(Slice(reqWire, 831, 9), (Bytes{0x00, 0, 0, 0, 3, 0, 0, 0, 2}));

    CFTDKorvDSUserCertRspDataField rsp;
    strcpy(rsp.AppID, "app");
    rsp.AppIDType = 'A';
    strcpy(rsp.UserCertRspData, "piece");
    rsp.TotalNum = 3;
    rsp.CurrentNum = 2;
    const Bytes rspWire = Encode(rsp);
    ASSERT_EQ(rspWire.size(), 841u);
    // AppIDType sits at 31, right after AppID, and the data text starts at 32, so the response's
    // counters start at 833, one byte later than the request's.
    EXPECT_EQ(Slice(rspWire, 31, 7), (Bytes{'A', 'p', 'i', 'e', 'c', 'e', 0x00}));
    EXPECT_EQ(Slice(rspWire, 832, 9), (Bytes{0x00, 0, 0, 0, 3, 0, 0, 0, 2}));
}

} // namespace
