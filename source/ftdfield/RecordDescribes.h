// One description and one describe callback per record of the list file named by
// KORV_RECORD_LIST, in list order, and the accessor KORV_DESCRIBE_ACCESSOR<record>() for each.
// The includer names the record type (KORV_DESCRIBE_TYPE), the load priority
// (KORV_DESCRIBE_PRIORITY) and what finishes a description (KORV_DESCRIBE_DONE). Included once
// per list, so no include guard.
#include <cstddef>

// Each description's member slots, as many as it has members: zero until its describe callback
// writes them, so a record costs only the memory its members take.
#define KORV_TEXT(name, size) +1
#define KORV_CHAR(name) +1
#define KORV_INT(name) +1
#define KORV_DOUBLE(name) +1
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    CFieldDescribe::TMemberSlot g_slots##recordName[0 __VA_ARGS__];
namespace {
#include KORV_RECORD_LIST
} // namespace
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

#define KORV_MEMBER(type, name)                                                                    \
    describe.SetupMember((type), offsetof(TRecord, name), #name, sizeof(TRecord::name));
#define KORV_TEXT(name, size) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_CHAR(name) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_INT(name) KORV_MEMBER(varno_nkt::FT_DWORD, name)
#define KORV_DOUBLE(name) KORV_MEMBER(varno_nkt::FT_REAL8, name)
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    void Describe##recordName();                                                                   \
    __attribute__((init_priority(KORV_DESCRIBE_PRIORITY))) CFieldDescribe g_describe##recordName( \
        (fieldId), sizeof(KORV_DESCRIBE_TYPE(recordName)), #recordName, (description),            \
        Describe##recordName, g_slots##recordName,                                                 \
        static_cast<int>(sizeof g_slots##recordName / sizeof g_slots##recordName[0]));             \
    void Describe##recordName() {                                                                  \
        typedef KORV_DESCRIBE_TYPE(recordName) TRecord;                                            \
        CFieldDescribe& describe = g_describe##recordName;                                         \
        __VA_ARGS__                                                                                \
        KORV_DESCRIBE_DONE(recordName, describe)                                                   \
    }
namespace {
#include KORV_RECORD_LIST
} // namespace
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_MEMBER

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    const CFieldDescribe& KORV_DESCRIBE_ACCESSOR<KORV_DESCRIBE_TYPE(recordName)>() {               \
        return g_describe##recordName;                                                             \
    }
#include KORV_RECORD_LIST
#undef KORV_RECORD
#undef KORV_RECORD_LIST
#undef KORV_DESCRIBE_TYPE
#undef KORV_DESCRIBE_PRIORITY
#undef KORV_DESCRIBE_DONE
#undef KORV_DESCRIBE_ACCESSOR
