// The record types of the internal catalogue, in their own namespace: the class names are the
// server side's and must stay apart from anything an application sees. Every record clears all
// of its members when constructed.
#pragma once

#include <cstring>

namespace varno_xtp {

#define KORV_TEXT(name, size) char name[size];
#define KORV_CHAR(name) char name;
#define KORV_INT(name) int name;
#define KORV_DOUBLE(name) double name;
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    struct recordName {                                                                            \
        recordName() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }                  \
        __VA_ARGS__                                                                                \
    };
#include "ftdfield/XtpRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

} // namespace varno_xtp
