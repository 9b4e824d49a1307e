#include "ftdfield/XtpData.h"

#include <cstddef>

using varno_nkt::CFieldDescribe;

void RegisterXtpField(CFieldDescribe* describe) {
    varno_nkt::GetXtpFieldRegistry()->Insert(describe->GetFieldID(), describe);
}

// Each record's declared wire size is the sum of its member sizes.
#define KORV_TEXT(name, size) +(size)
#define KORV_CHAR(name) +1
#define KORV_INT(name) +4
#define KORV_DOUBLE(name) +8
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    static_assert((0 __VA_ARGS__) == (wireSize), #recordName " wire size");
#include "ftdfield/XtpRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

// One description and one describe callback per record, in the order of the definition list.
// Priority 110: the catalogue comes first of all statics, before its package table (120) and
// the FTD dictionary (150).
#define KORV_MEMBER(type, name)                                                                    \
    describe.SetupMember((type), offsetof(TRecord, name), #name, sizeof(TRecord::name));
#define KORV_TEXT(name, size) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_CHAR(name) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_INT(name) KORV_MEMBER(varno_nkt::FT_DWORD, name)
#define KORV_DOUBLE(name) KORV_MEMBER(varno_nkt::FT_REAL8, name)
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    void XtpDescribe##recordName();                                                                \
    __attribute__((init_priority(110))) CFieldDescribe g_xtpDescribe##recordName(                  \
        (fieldId), sizeof(varno_xtp::recordName), #recordName, (description),                      \
        XtpDescribe##recordName);                                                                  \
    void XtpDescribe##recordName() {                                                               \
        typedef varno_xtp::recordName TRecord;                                                     \
        CFieldDescribe& describe = g_xtpDescribe##recordName;                                      \
        __VA_ARGS__                                                                                \
        RegisterXtpField(&describe);                                                               \
    }
namespace {
#include "ftdfield/XtpRecords.def"
} // namespace
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_MEMBER

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    const CFieldDescribe& XtpDescribe<varno_xtp::recordName>() {                                   \
        return g_xtpDescribe##recordName;                                                          \
    }
#include "ftdfield/XtpRecords.def"
#undef KORV_RECORD
