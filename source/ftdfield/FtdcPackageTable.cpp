#include "ftdfield/FtdcPackageTable.h"

#include "ftdfield/FtdData.h"

CFTDCPackageDefineMap::CFTDCPackageDefineMap(TPackageDefine* defines, int count)
    : CHashMap(varno_nkt::kHashBucketCount) {
    for (int i = 0; i < count; i++) {
        Insert(defines[i].nTID, &defines[i]);
    }
}

namespace {

// The FieldID of each FTD record type, known at compile time.
template <class T>
struct TFtdFieldID;
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    struct TFtdFieldID<recordName> {                                                               \
        static constexpr unsigned int value = (fieldId);                                           \
    };
#include "KorvFtdcRecords.def"
#undef KORV_RECORD

// The field-use lists point at the FTD descriptions, so they are filled after those (150) and
// before the framework's statics (200); TIDs and list addresses are constant data.
#define KORV_USE(record, minimum, maximum)                                                         \
    {TFtdFieldID<record>::value, &FtdDescribe<record>(), (minimum), (maximum)},
#define KORV_PACKAGE(tid, ...)                                                                     \
    __attribute__((init_priority(160))) const TFieldUse g_fieldUse##tid[] = {__VA_ARGS__};
#include "ftdfield/FtdcPackages.def"
#undef KORV_PACKAGE

#define KORV_PACKAGE(tid, ...)                                                                     \
    {(tid), sizeof(g_fieldUse##tid) / sizeof(TFieldUse), g_fieldUse##tid},
TPackageDefine g_ftdcPackageDefines[] = {
#include "ftdfield/FtdcPackages.def"
};
#undef KORV_PACKAGE
#undef KORV_USE

__attribute__((init_priority(160))) CFTDCPackageDefineMap g_ftdcPackageDefineMap(
    g_ftdcPackageDefines, sizeof(g_ftdcPackageDefines) / sizeof(g_ftdcPackageDefines[0]));

} // namespace

CFTDCPackageDefineMap* GetFtdcPackageDefineMap() { return &g_ftdcPackageDefineMap; }
