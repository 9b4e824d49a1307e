#include "ftdfield/FtdData.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"

#include <cstddef>

using varno_nkt::CFieldDescribe;

void RegisterFtdField(CFieldDescribe* describe) {
    varno_nkt::CFieldDescribeMap* registry = varno_nkt::GetFtdFieldRegistry();
    unsigned long fieldId = describe->GetFieldID();
    if (registry->Find(fieldId) != nullptr) {
        varno_nkt::PrintLine(varno_nkt::text::kDuplicateFieldId, varno_nkt::text::kFtdRegistryType,
                             static_cast<unsigned int>(fieldId));
        NKT_EMERGENCY_EXIT(varno_nkt::text::kDuplicateFieldIdExit);
    }
    registry->Insert(fieldId, describe);
}

// One description and one describe callback per record, in the order of the definition list.
// Priority 150 builds them before the framework's load-time statics (200) and everything else.
#define KORV_MEMBER(type, name)                                                                    \
    describe.SetupMember((type), offsetof(TRecord, name), #name, sizeof(TRecord::name));
#define KORV_TEXT(name, size) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_CHAR(name) KORV_MEMBER(varno_nkt::FT_BYTE, name)
#define KORV_INT(name) KORV_MEMBER(varno_nkt::FT_DWORD, name)
#define KORV_DOUBLE(name) KORV_MEMBER(varno_nkt::FT_REAL8, name)
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    void Describe##recordName();                                                                   \
    __attribute__((init_priority(150))) CFieldDescribe g_describe##recordName(                     \
        (fieldId), sizeof(recordName), #recordName, (description), Describe##recordName);         \
    void Describe##recordName() {                                                                  \
        typedef recordName TRecord;                                                                \
        CFieldDescribe& describe = g_describe##recordName;                                         \
        __VA_ARGS__                                                                                \
        RegisterFtdField(&describe);                                                               \
    }
namespace {
#include "KorvFtdcRecords.def"
} // namespace
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_MEMBER

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    const CFieldDescribe& FtdDescribe<recordName>() {                                              \
        return g_describe##recordName;                                                             \
    }
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
