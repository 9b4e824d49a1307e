/*
 * Builds the two field descriptions the flow tests share. Each global is constructed with a field
 * id, the in-memory size, two names and a function that lists its members through SetupMember
 * (type code, memory offset from offsetof, member name, wire size), and the accessors hand out
 * const references to them.
 */
#include "SampleRecord.h"

#include <cstddef>

using namespace varno_nkt;

namespace flow_test {

namespace {

// Declared ahead so the globals below can be constructed with these functions before their bodies
// appear.
void DescribeSample();
void DescribeOtherCodes();

CFieldDescribe g_sample(0x1234, sizeof(TSample), "TSample", "sample record", DescribeSample);
CFieldDescribe g_otherCodes(0x4321, sizeof(TOtherCodes), "TOtherCodes", "other codes",
                            DescribeOtherCodes);

void DescribeSample() {
    g_sample.SetupMember(FT_DWORD, offsetof(TSample, ErrorID), "ErrorID", 4);
    g_sample.SetupMember(FT_REAL8, offsetof(TSample, Price), "Price", 8);
    g_sample.SetupMember(FT_BYTE, offsetof(TSample, Flag), "Flag", 1);
    // The wire sizes sum to 4 + 8 + 1 + 9 = 22, the wire length given for TSample, while the
    // memory offsets come from the padded struct.
    g_sample.SetupMember(FT_BYTE, offsetof(TSample, ErrorMsg), "ErrorMsg", 9);
}

void DescribeOtherCodes() {
    g_otherCodes.SetupMember(FT_WORD, offsetof(TOtherCodes, Count), "Count", 2);
    g_otherCodes.SetupMember(FT_QWORD, offsetof(TOtherCodes, Total), "Total", 8);
    g_otherCodes.SetupMember(FT_REAL4, offsetof(TOtherCodes, Ratio), "Ratio", 4);
    g_otherCodes.SetupMember(9, offsetof(TOtherCodes, Opaque), "Opaque", 2);
}

} // namespace

const CFieldDescribe& SampleDescribe() { return g_sample; }
const CFieldDescribe& OtherCodesDescribe() { return g_otherCodes; }

} // namespace flow_test
