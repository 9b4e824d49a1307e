// Small records with their descriptions, shared by the flow tests: one with the member kinds of the
// dictionaries and alignment gaps, one with the remaining type codes.
#pragma once

#include "flow/FieldDescribe.h"

#include <cstdint>

namespace flow_test {

// Wire: ErrorID 0-3, Price 4-11, Flag 12, ErrorMsg 13-21 (22 bytes). In memory Price is aligned
// to 8 and the record is padded to 32, so 4-7 and 26-31 are gaps.
struct TSample {
    int32_t ErrorID;
    double Price;
    char Flag;
    char ErrorMsg[9];
};
const varno_nkt::CFieldDescribe& SampleDescribe();

// Wire: Count 0-1, Total 2-9, Ratio 10-13, Opaque 14-15 (16 bytes); Opaque has an unknown code.
struct TOtherCodes {
    uint16_t Count;
    int64_t Total;
    float Ratio;
    char Opaque[2];
};
const varno_nkt::CFieldDescribe& OtherCodesDescribe();

} // namespace flow_test
