// The framework's FTDC package against the independent decoder, both ways: what the framework
// writes must decode by the wire layout, and what is laid out by hand must validate and read back.
#include "support/WireDecoder.h"
#include "support/WireRecords.h"

#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace korv_test;

namespace {

// Adds one record under the field ID of T's describer, sized by its stream size. A failed
// ASSERT_NE in this void helper returns only from the helper: the calling test goes on, though it
// is marked failed.
template <class T>
void AddRecord(varno_nkt::CFTDCPackage& package, const T& record) {
    const varno_nkt::CFieldDescribe& d = FtdDescribe<T>();
    char* p = package.AddField(d.GetFieldID(), static_cast<uint16_t>(d.GetStreamSize()));
    ASSERT_NE(p, nullptr);
    d.StructToStream(&record, p, false);
}

// Copies the Length() bytes that start at Address() into the byte vector the independent decoder
// reads.
TBytes Bytes(const varno_nkt::CFTDCPackage& package) {
    const auto* p = reinterpret_cast<const uint8_t*>(package.Address());
    return TBytes(p, p + package.Length());
}

TEST(FtdcPackageWire, PreparedPackageDecodesByTheWireLayout) {
    // The package is used twice: the first PreparePackage with its field must leave nothing in the
    // second.
    varno_nkt::CFTDCPackage package;
    package.ConstructAllocate(4000, 1000);
    // A previous use must leave nothing behind.
    package.PreparePackage(0x5018, 'C');
    package.AddField(0x3017, 100);
    package.PreparePackage(wire::kTidReqUserLogin, 'L');
    package.SetRequestID(0x01020304);
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "u0042");
    strcpy(login.Password, "secret");
    AddRecord(package, login);
    CFTDKorvDisseminationField position;
    // A SequenceNo of -1 checks that a negative value comes back as DisseminationRecord(2, -1).
    position.SequenceSeries = 2;
    position.SequenceNo = -1;
    AddRecord(package, position);
    package.MakePackage();

    TFtdcPackage p;
    std::string error;
    // On failure the decoder's error and a hex dump of the package's bytes are printed.
    ASSERT_TRUE(DecodeFtdc(Bytes(package), p, &error)) << error << "\n" << HexDump(Bytes(package));
    EXPECT_EQ(p.header.version, 10);
    EXPECT_EQ(p.header.type, 0);
    EXPECT_EQ(p.header.headerLength, 32);
    EXPECT_EQ(p.header.chain, 'L');
    // Each field counts 4 bytes beyond its record: 4 + login record + 4 + dissemination record.
    EXPECT_EQ(p.header.contentLength, 4 + wire::kReqUserLoginSize + 4 + wire::kDisseminationSize);
    EXPECT_EQ(p.header.transactionId, wire::kTidReqUserLogin);
    EXPECT_EQ(p.header.requestId, 0x01020304u);
    // None of these header values are set by the test, so each must read back as zero.
    EXPECT_EQ(p.header.sequenceSeries, 0);
    EXPECT_EQ(p.header.sequenceNo, 0u);
    EXPECT_EQ(p.header.sessionId, 0u);
    EXPECT_EQ(p.header.revision, 0u);
    EXPECT_EQ(p.header.reserved, 0u);
    // Only two fields: the field added before the second PreparePackage is not carried over.
    ASSERT_EQ(p.fields.size(), 2u);
    EXPECT_EQ(p.fields[0].id, wire::kFidReqUserLogin);
    EXPECT_EQ(p.fields[0].data, ReqUserLoginRecord("u0042", "secret"));
    EXPECT_EQ(p.fields[1].id, wire::kFidDissemination);
    EXPECT_EQ(p.fields[1].data, DisseminationRecord(2, -1));
}

// The other direction: bytes laid out by hand, attached to the framework's package and read back
// through its getters.
TEST(FtdcPackageWire, HandLaidPackageValidatesAndReadsBack) {
    TFtdcPackage hand;
    hand.header.transactionId = wire::kTidRspUserLogin;
    hand.header.sequenceSeries = 0x0104;
    hand.header.sequenceNo = 0x0a0b0c0d;
    hand.header.requestId = 99;
    hand.header.sessionId = 0xfeedf00d;
    // A RspInfo record written by hand: the int -3, then "refused" in an 81-byte text.
    hand.Add(wire::kFidRspInfo, CRecordWriter().Int(-3).Text("refused", 81).Bytes());
    TBytes bytes = EncodeFtdc(hand);

    varno_nkt::CFTDCPackage package;
    package.AttachData(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
    // ValidPackage returns the whole byte count when the header and the content agree.
    ASSERT_EQ(package.ValidPackage(), static_cast<int>(bytes.size()));
    // GetActiveID reads back the header's sequenceSeries, 0x0104.
    EXPECT_EQ(package.GetActiveID(), 0x0104);
    EXPECT_EQ(package.GetTransactionId(), wire::kTidRspUserLogin);
    EXPECT_EQ(package.GetSequenceNo(), 0x0a0b0c0du);
    EXPECT_EQ(package.GetRequestID(), 99);
    EXPECT_EQ(package.GetSessionID(), 0xfeedf00du);
    EXPECT_EQ(package.GetContentLength(), 4 + wire::kRspInfoSize);

    CFTDKorvRspInfoField info;
    // GetSingleField returns more than zero once the field is found and read into info.
    ASSERT_GT(package.GetSingleField(&FtdDescribe<CFTDKorvRspInfoField>(), &info), 0);
    EXPECT_EQ(info.ErrorID, -3);
    EXPECT_STREQ(info.ErrorMsg, "refused");

    // A ContentLength off by one either way is refused by both sides.
    for (int delta : {-1, 1}) {
        // Each delta starts from a fresh copy, so only one change is tested at a time.
        TBytes lying = bytes;
        // The test treats bytes 4 and 5 as the big-endian ContentLength, moving it by -1 or +1.
        PutBe16(&lying[4], static_cast<uint16_t>(GetBe16(&lying[4]) + delta));
        package.AttachData(reinterpret_cast<char*>(lying.data()), static_cast<int>(lying.size()));
        // Both lengths are refused by ValidPackage with -2 and by DecodeFtdc with false.
        EXPECT_EQ(package.ValidPackage(), -2) << delta;
        TFtdcPackage p;
        EXPECT_FALSE(DecodeFtdc(lying, p, nullptr)) << delta;
    }
}

} // namespace
