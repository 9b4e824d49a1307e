/*
 * Tests CFieldDescribe, a record description whose members are added by a setup function given to
 * its constructor. Each member gets a struct offset and a running wire offset, and the wire form
 * packs members big-endian with no alignment gaps. StructToStream and StreamToStruct convert
 * between record and wire, either member by member or as a raw byte copy. DumpToFile writes a
 * bracketed text line, and inconsistent member lists stop the process with a DesignError line.
 * TSample and TOtherCodes, with their descriptions, come from SampleRecord.h.
 */
#include "flow/FieldDescribe.h"

#include "SampleRecord.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace varno_nkt;
using flow_test::OtherCodesDescribe;
using flow_test::SampleDescribe;
using flow_test::TOtherCodes;
using flow_test::TSample;

namespace {

typedef std::vector<unsigned char> Bytes;

// The whole record, padding included, is zeroed first so that later byte comparisons are stable; a
// message of nine or more characters is copied without a terminator.
TSample MakeSample(int32_t id, double price, char flag, const char* msg) {
    TSample s;
    memset(&s, 0, sizeof s);
    s.ErrorID = id;
    s.Price = price;
    s.Flag = flag;
    memcpy(s.ErrorMsg, msg, strnlen(msg, sizeof s.ErrorMsg));
    return s;
}

std::string Dump(const CFieldDescribe& d, const void* record) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gathers DumpToFile's output in a malloc'd buffer; text and size are only
    // final after fclose, and the buffer is freed after copying.
    FILE* fp = open_memstream(&text, &size);
    d.DumpToFile(record, "label", fp);
    fclose(fp);
    std::string out(text, size);
    free(text);
    return out;
}

TEST(FieldDescribe, MembersGetRunningWireOffsets) {
    const CFieldDescribe& d = SampleDescribe();
    EXPECT_EQ(d.GetFieldID(), 0x1234);
    EXPECT_STREQ(d.GetClassName(), "TSample");
    EXPECT_STREQ(d.GetDescription(), "sample record");
    EXPECT_EQ(d.GetStructSize(), sizeof(TSample));
    EXPECT_EQ(d.GetStreamSize(), 22u);
    ASSERT_EQ(d.GetMemberCount(), 4);
    // ErrorID takes 4 wire bytes, Price 8, Flag 1 and ErrorMsg the remaining 9 (22 - 13), while
    // the struct offsets 0, 8, 16, 17 keep the alignment gap at 4 to 7 that the wire drops.
    const unsigned streamOffsets[] = {0, 4, 12, 13};
    const unsigned structOffsets[] = {0, 8, 16, 17};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(d.GetMember(i).nStreamOffset, streamOffsets[i]) << i;
        EXPECT_EQ(d.GetMember(i).nStructOffset, structOffsets[i]) << i;
    }
    EXPECT_STREQ(d.GetMember(3).szName, "ErrorMsg");
}

TEST(FieldDescribe, EncodesPackedBigEndianAndLeavesNothingBehindTheStream) {
    TSample s = MakeSample(-1, 1.0, 'Y', "abc");
    s.ErrorMsg[6] = 'z';  // behind the terminator: goes to the wire as it is
    // Struct bytes 4 to 7 are alignment padding; their 0xCD must not show up anywhere on the wire.
    memset(reinterpret_cast<char*>(&s) + 4, 0xCD, 4);
    Bytes wire(30, 0x77);
    SampleDescribe().StructToStream(&s, reinterpret_cast<char*>(wire.data()), false);
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 'Y',
                      'a', 'b', 'c', 0, 0, 0, 'z', 0, 0};
    expected.resize(30, 0x77);
    // -1 becomes FF FF FF FF and 1.0 becomes 3F F0 followed by zeros; bytes 22 to 29 stay 0x77, so
    // nothing is written past the stream size.
    EXPECT_EQ(wire, expected);
}

TEST(FieldDescribe, DecodingFillsMembersOnlyAndEndsEveryText) {
    Bytes wire = {0x00, 0x00, 0x01, 0x02, 0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0xFF,
                  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'};
    TSample s;
    memset(&s, 0x5A, sizeof s);
    SampleDescribe().StreamToStruct(&s, reinterpret_cast<const char*>(wire.data()), false);
    // 00 00 01 02 is 258 and C0 00 then six zeros is -2.0; the ninth text byte 'I' is replaced by
    // a terminator, leaving "ABCDEFGH".
    EXPECT_EQ(s.ErrorID, 258);
    EXPECT_EQ(s.Price, -2.0);
    EXPECT_EQ(static_cast<unsigned char>(s.Flag), 0xFF);
    EXPECT_STREQ(s.ErrorMsg, "ABCDEFGH");
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&s);
    // Bytes 4 to 7 and 26 to 31 (the end of ErrorMsg at 17 + 9 up to the 32-byte record size) are
    // padding that decoding must not touch.
    for (int gap : {4, 5, 6, 7, 26, 27, 28, 29, 30, 31}) {
        EXPECT_EQ(raw[gap], 0x5A) << "gap byte " << gap;
    }
}

TEST(FieldDescribe, DecodeThenEncodeGivesTheSameBytes) {
    // The last wire byte of the text is already 0, so the terminator written on decoding changes
    // nothing and re-encoding gives the same 22 bytes.
    Bytes wire = {0x80, 0x00, 0x00, 0x00, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18, 0x00,
                  'x', 0, 'y', 'z', 0x7F, 0x80, 0x01, 0x02, 0x00};
    TSample s;
    SampleDescribe().StreamToStruct(&s, reinterpret_cast<const char*>(wire.data()), false);
    Bytes again(22);
    SampleDescribe().StructToStream(&s, reinterpret_cast<char*>(again.data()), false);
    EXPECT_EQ(again, wire);
}

TEST(FieldDescribe, RawFormCopiesTheRecordAsItIs) {
    TSample s = MakeSample(9, 2.5, 'q', "raw");
    std::vector<char> wire(sizeof(TSample));
    // With the raw flag, encoding copies sizeof(TSample) bytes unchanged, padding included.
    SampleDescribe().StructToStream(&s, wire.data(), true);
    EXPECT_EQ(memcmp(wire.data(), &s, sizeof s), 0);
    TSample back;
    // Raw decoding of 10 bytes copies those and zeroes the rest of the record.
    SampleDescribe().StreamToStruct(&back, wire.data(), 10, true);
    EXPECT_EQ(memcmp(&back, &s, 10), 0);
    EXPECT_EQ(std::vector<char>(reinterpret_cast<char*>(&back) + 10,
                                reinterpret_cast<char*>(&back) + sizeof back),
              std::vector<char>(sizeof back - 10, 0));
}

TEST(FieldDescribe, OtherTypeCodesConvertByTheirWidthAndUnknownCodesAreSkipped) {
    TOtherCodes r;
    memset(&r, 0, sizeof r);
    r.Count = 0x1234;
    r.Total = -5;
    r.Ratio = 0.5f;
    memcpy(r.Opaque, "zz", 2);
    Bytes wire(16, 0x77);
    OtherCodesDescribe().StructToStream(&r, reinterpret_cast<char*>(wire.data()), false);
    // Count is written as 2 bytes, Total as 8 (-5 is FF..FB) and Ratio as a 4-byte float (0.5 is
    // 3F 00 00 00); Opaque has an unknown code, so the last two bytes stay 0x77.
    EXPECT_EQ(wire, (Bytes{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x3F, 0x00,
                           0x00, 0x00, 0x77, 0x77}));
    TOtherCodes back;
    memset(&back, 0, sizeof back);
    OtherCodesDescribe().StreamToStruct(&back, reinterpret_cast<const char*>(wire.data()), false);
    EXPECT_EQ(back.Count, 0x1234);
    EXPECT_EQ(back.Total, -5);
    EXPECT_EQ(back.Ratio, 0.5f);
    // The unknown-code member is not read back either, so Opaque keeps its zero.
    EXPECT_EQ(back.Opaque[0], 0);
}

// Texts and a character adjacent in the record and on the wire, then a number behind a gap.
struct TRun {
    // Record layout: A at 0 to 3, B at 4 to 6, C at 7, D at 8 to 12, a gap at 13 to 15 and N at
    // 16; the wire form has 17 bytes.
    char A[4];
    char B[3];
    char C;
    char D[5];
    int32_t N;
};
void DescribeRun();
// The setup function names g_run itself, so it is declared before the object and defined after it.
CFieldDescribe g_run(0x5555, sizeof(TRun), "TRun", "", DescribeRun);
void DescribeRun() {
    g_run.SetupMember(FT_BYTE, offsetof(TRun, A), "A", 4);
    g_run.SetupMember(FT_BYTE, offsetof(TRun, B), "B", 3);
    g_run.SetupMember(FT_BYTE, offsetof(TRun, C), "C", 1);
    g_run.SetupMember(FT_BYTE, offsetof(TRun, D), "D", 5);
    g_run.SetupMember(FT_DWORD, offsetof(TRun, N), "N", 4);
}

// Two texts sharing record bytes 3 to 5: the later one wins where they meet.
void DescribeOverlap();
// Record size 9: X covers bytes 0 to 5 and Y bytes 3 to 8.
CFieldDescribe g_overlap(0x5556, 9, "TOverlap", "", DescribeOverlap);
void DescribeOverlap() {
    g_overlap.SetupMember(FT_BYTE, 0, "X", 6);
    g_overlap.SetupMember(FT_BYTE, 3, "Y", 6);
}

TEST(FieldDescribe, AdjacentMembersEachKeepTheirOwnEnd) {
    Bytes wire = {'a', 'a', 'a', 'a', 'b', 'b', 'b', 'c', 'd', 'd', 'd', 'd', 'd',
                  0x80, 0x00, 0x00, 0x01};
    TRun r;
    memset(&r, 0x5A, sizeof r);
    g_run.StreamToStruct(&r, reinterpret_cast<const char*>(wire.data()), false);
    // Each text keeps size - 1 bytes and gets a terminator ("aaaa" becomes "aaa", "ddddd" becomes
    // "dddd"); the one-byte C is copied as a plain character with no terminator.
    EXPECT_STREQ(r.A, "aaa");
    EXPECT_STREQ(r.B, "bb");
    EXPECT_EQ(r.C, 'c');
    EXPECT_STREQ(r.D, "dddd");
    // 80 00 00 01 decoded big-endian is INT32_MIN + 1.
    EXPECT_EQ(r.N, INT32_MIN + 1);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&r)[13], 0x5A);  // alignment gap

    // Unterminated texts go to the wire whole.
    memcpy(r.A, "wxyz", 4);
    memcpy(r.D, "12345", 5);
    Bytes again(wire.size());
    g_run.StructToStream(&r, reinterpret_cast<char*>(again.data()), false);
    // A and D go out whole without terminators, while B still holds "bb" and its terminator from
    // the decode.
    EXPECT_EQ(again, (Bytes{'w', 'x', 'y', 'z', 'b', 'b', 0, 'c', '1', '2', '3', '4', '5', 0x80,
                            0x00, 0x00, 0x01}));
}

TEST(FieldDescribe, OverlappingMembersDecodeInMemberOrder) {
    const std::string wire = "ABCDEFuvwxyz";
    char r[9];
    memset(r, 0x5A, sizeof r);
    // X decodes "ABCDEF" into bytes 0 to 5 as "ABCDE" and a terminator; Y then writes "uvwxy" and
    // a terminator into bytes 3 to 8, overwriting bytes 3 to 5.
    g_overlap.StreamToStruct(r, wire.data(), false);
    EXPECT_EQ(std::string(r, 9), std::string("ABCuvwxy\0", 9));
}

TEST(FieldDescribe, DumpLinesFollowEachTypeCode) {
    // Fields print as name,value pairs and a double is followed by an extra empty field; chars 0,
    // 0x07 and 0xB0 print nothing while '~' prints; a text filling all nine bytes prints in full.
    TSample noTerminator = MakeSample(7, -0.25, '~', "ABCDEFGHI");
    struct Case {
        TSample record;
        const char* line;
    } cases[] = {
        {MakeSample(1, 1.5, 'x', "abc"), "[TSample,ErrorID,1,Price,1.500000,,Flag,x,ErrorMsg,abc]"},
        // The largest double prints nothing; -1 prints as unsigned; a zero char prints nothing.
        {MakeSample(-1, DBL_MAX, 0, ""), "[TSample,ErrorID,4294967295,Price,,Flag,,ErrorMsg,]"},
        {MakeSample(0, 0.0, '\x07', "a b"), "[TSample,ErrorID,0,Price,0.000000,,Flag,,ErrorMsg,a b]"},
        {MakeSample(0, 0.0, '\xB0', ""), "[TSample,ErrorID,0,Price,0.000000,,Flag,,ErrorMsg,]"},
        {noTerminator, "[TSample,ErrorID,7,Price,-0.250000,,Flag,~,ErrorMsg,ABCDEFGHI]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dump(SampleDescribe(), &c.record), c.line);
    }
    TOtherCodes r;
    memset(&r, 0, sizeof r);
    r.Count = 0xFFFF;
    r.Total = -5;
    r.Ratio = 0.5f;
    memcpy(r.Opaque, "zz", 2);
    // The unknown-code member prints an empty value, and the 2-byte 0xFFFF prints as 65535.
    EXPECT_EQ(Dump(OtherCodesDescribe(), &r),
              "[TOtherCodes,Count,65535,Total,-5,Ratio,0.500000,Opaque,]");
}

// A description built in a child process, its members added by a body chosen by the test.
std::function<void(CFieldDescribe&)> g_body;
// Raw aligned storage lets the child construct the description in place, so the setup function
// that the constructor calls can reach the object under construction through g_storage.
alignas(CFieldDescribe) unsigned char g_storage[sizeof(CFieldDescribe)];

void DescribeByBody() { g_body(*reinterpret_cast<CFieldDescribe*>(g_storage)); }

// The body is captured by reference, but it is only used inside RunInChild, before this function
// returns.
korv_test::TChildResult BuildInChild(unsigned recordSize,
                                     std::function<void(CFieldDescribe&)> body) {
    return korv_test::RunInChild([&] {
        g_body = body;
        new (g_storage) CFieldDescribe(0x7777, recordSize, "TMany", "", DescribeByBody);
        printf("built\n");
    });
}

// Adds count one-byte members at offsets 0 to count - 1, all named "C".
void AddChars(CFieldDescribe& d, int count) {
    for (int i = 0; i < count; i++) {
        d.SetupMember(FT_BYTE, static_cast<unsigned>(i), "C", 1);
    }
}

TEST(FieldDescribe, EightyMembersFitAndABrokenMemberListStopsTheProcess) {
    // Eighty one-byte members in an 80-byte record are accepted and the child prints "built".
    auto fits = BuildInChild(80, [](CFieldDescribe& d) { AddChars(d, 80); });
    EXPECT_EQ(fits.exitCode, 0);
    EXPECT_EQ(fits.out, "built\n");

    struct Case {
        std::function<void(CFieldDescribe&)> body;
        const char* message;
    } cases[] = {
        {[](CFieldDescribe& d) { AddChars(d, 81); },
         "DesignError:too many members in field description TMany, at most 80 in line "},
        {[](CFieldDescribe& d) { d.SetupMember(FT_DWORD, 0, "Count", 2); },
         "DesignError:member Count of field description TMany has size 2, type 2 needs 4 in line "},
        {[](CFieldDescribe& d) { d.SetupMember(FT_DWORD, 78, "Tail", 4); },
         "DesignError:member Tail of field description TMany lies outside its record in line "},
    };
    for (const Case& c : cases) {
        // The record size is 81, so 81 one-byte members fit in it and only the member count is
        // over the limit; a DWORD at offset 78 would end at 82, past the record; and a DWORD given
        // size 2 conflicts with the 4 bytes its type needs.
        auto r = BuildInChild(81, c.body);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(" of file nkt_frame/source/flow/FieldDescribe.cpp\n"),
                  std::string::npos)
            << r.out;
        // Each failure stops the process inside the constructor, before "built" is printed.
        EXPECT_EQ(r.out.find("built"), std::string::npos);
    }
}

} // namespace
