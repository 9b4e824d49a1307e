// Each record of the list file named by KORV_RECORD_LIST declares a wire size that is the sum of
// its member sizes. Included once per list, so no include guard.
#define KORV_TEXT(name, size) +(size)
#define KORV_CHAR(name) +1
#define KORV_INT(name) +4
#define KORV_DOUBLE(name) +8
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    static_assert((0 __VA_ARGS__) == (wireSize), #recordName " wire size");
#include KORV_RECORD_LIST
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_RECORD_LIST
