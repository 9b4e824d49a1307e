// One answer through a sending stack and a receiving one, plain and zero-run compressed.
#include "FtdcTestKit.h"
#include "flow/CachedFlow.h"
#include "flow/FieldSet.h"
#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// The two fields that one login answer carries.
struct TAnswer {
    CFTDKorvRspInfoField info;
    CFTDKorvReqUserLoginField login;
};

TAnswer SampleAnswer() {
    TAnswer a;
    a.info.ErrorID = 31;
    strcpy(a.info.ErrorMsg, "\xb2\xe9\xd1\xaf");  // text in the code range of the zero-run code
    strcpy(a.login.UserID, "u1");
    strcpy(a.login.TradingDay, "20240102");
    // Mixes zero and non-zero bytes, so the zero-run path must restore them exactly.
    a.login.DataCenterID = 0x00E10203;
    return a;
}

// The answer as the engine's package holds it, appended to a flow.
void AppendAnswer(CFlow& flow, const TAnswer& a) {
    CFTDCPackage package;
    package.ConstructAllocate(4000, 1000);
    package.PreparePackage(0x5013, 'L');
    const CFieldDescribe& info = FtdDescribe<CFTDKorvRspInfoField>();
    const CFieldDescribe& login = FtdDescribe<CFTDKorvReqUserLoginField>();
    // AddField reserves room for the field's id and stream size, and StructToStream writes the
    // struct into that room; MakePackage finishes the header before the bytes go into the flow.
    info.StructToStream(&a.info, package.AddField(info.GetFieldID(), info.GetStreamSize()), false);
    login.StructToStream(&a.login, package.AddField(login.GetFieldID(), login.GetStreamSize()),
                         false);
    package.MakePackage();
    flow.Append(package.Address(), package.Length());
}

// What a sending stack writes for the flow, with or without zero-run compression.
std::string SendFlow(CFlow& flow, bool zeroRun) {
    // A fresh stack for each call numbers from 1 and reads the shared flow from position 0.
    korv_test::CFtdcStack sender;
    if (zeroRun) {
        // Registers zero-run under method 1; the content prefix then becomes 0x01 0x03 instead of
        // 0x01 0x00.
        sender.compress.AddMethod(1, COMPRESS_METHOD_ZERO_RUN);
    }
    sender.ftdc.Publish(&flow, 1, 0, false);
    sender.ftdc.PublishSend(false, nullptr);
    return sender.Written();
}

TAnswer Decoded(const std::string& package) {
    TAnswer a;
    // The records start after the 32-byte header.
    const char* begin = package.data() + 32;
    const char* end = package.data() + package.size();
    // Each field gets its own iterator, which scans the whole record range for its descriptor's
    // field.
    CFieldIterator info(begin, end, &FtdDescribe<CFTDKorvRspInfoField>(), false);
    EXPECT_GT(info.Retrieve(&a.info), 0);
    CFieldIterator login(begin, end, &FtdDescribe<CFTDKorvReqUserLoginField>(), false);
    EXPECT_GT(login.Retrieve(&a.login), 0);
    return a;
}

} // namespace

TEST(FTDCRoundTripTest, PlainAndZeroRunDeliverIdenticalRecords) {
    CCachedFlow flow(false, 0, 65536, 4);
    const TAnswer answer = SampleAnswer();
    AppendAnswer(flow, answer);

    std::string plain = SendFlow(flow, false);
    std::string packed = SendFlow(flow, true);
    std::vector<std::string> plainContents = korv_test::Contents(plain);
    std::vector<std::string> packedContents = korv_test::Contents(packed);
    ASSERT_EQ(plainContents.size(), 1u);
    ASSERT_EQ(packedContents.size(), 1u);
    EXPECT_EQ(plainContents[0].substr(0, 2), korv_test::Bytes({0x01, 0x00}));
    EXPECT_EQ(packedContents[0].substr(0, 2), korv_test::Bytes({0x01, 0x03}));
    // Zero-padded fixed-size fields shrink the compressed frames to less than half the plain size.
    EXPECT_LT(packed.size(), plain.size() / 2);

    korv_test::CFtdcStack receiver;
    korv_test::CRecordingSubscriber subscriber(1);
    receiver.ftdc.RegisterSubscriber(&subscriber);
    receiver.Receive(plain);
    // The peer numbers again from 1 for the second copy: a fresh receiving stack takes it.
    korv_test::CFtdcStack receiver2;
    korv_test::CRecordingSubscriber subscriber2(1);
    receiver2.ftdc.RegisterSubscriber(&subscriber2);
    receiver2.Receive(packed);
    ASSERT_EQ(subscriber.seen.size(), 1u);
    ASSERT_EQ(subscriber2.seen.size(), 1u);
    // Both paths deliver identical bytes, equal to the plain content without its two-byte prefix.
    EXPECT_EQ(subscriber.seen[0].bytes, subscriber2.seen[0].bytes);
    EXPECT_EQ(subscriber.seen[0].bytes, plainContents[0].substr(2));

    TAnswer got = Decoded(subscriber2.seen[0].bytes);
    EXPECT_EQ(got.info.ErrorID, 31);
    EXPECT_STREQ(got.info.ErrorMsg, answer.info.ErrorMsg);
    EXPECT_STREQ(got.login.UserID, "u1");
    EXPECT_STREQ(got.login.TradingDay, "20240102");
    EXPECT_EQ(got.login.DataCenterID, 0x00E10203);
    TAnswer plainGot = Decoded(subscriber.seen[0].bytes);
    // Compares the whole decoded login struct byte by byte between the two paths.
    EXPECT_EQ(memcmp(&got.login, &plainGot.login, sizeof got.login), 0);
}
