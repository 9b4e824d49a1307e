// One struct per entry of the list file named by KORV_RECORD_LIST; every record clears all of
// its members when constructed. Included once per list, so no include guard.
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
#include KORV_RECORD_LIST
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_RECORD_LIST
