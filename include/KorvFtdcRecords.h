// The field records that an application fills for its requests and receives in its callbacks.
// Every record clears all of its members when constructed.
#pragma once

#include <cstring>

#define KORV_TEXT(name, size) char name[size];
#define KORV_CHAR(name) char name;
#define KORV_INT(name) int name;
#define KORV_DOUBLE(name) double name;
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    struct recordName {                                                                            \
        recordName() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }                  \
        __VA_ARGS__                                                                                \
    };
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
