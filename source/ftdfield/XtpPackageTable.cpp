#include "ftdfield/XtpPackageTable.h"

#include "ftdfield/XtpData.h"

CXTPPackageDefineMap::CXTPPackageDefineMap(TXTPPackageDefine* defines, int count)
    : CHashMap(varno_nkt::kHashBucketCount) {
    for (int i = 0; i < count; i++) {
        Insert(defines[i].nTID, &defines[i]);
    }
}

namespace {

using namespace varno_xtp;

// The FieldID of each catalogue record type, known at compile time.
template <class T>
struct TXtpFieldID;
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    struct TXtpFieldID<recordName> {                                                               \
        static constexpr unsigned int value = (fieldId);                                           \
    };
#include "ftdfield/XtpRecords.def"
#undef KORV_RECORD

// The field-use lists point at the catalogue's descriptions, so they are filled after those (110)
// and before the FTD dictionary (150); TIDs, names, comments and list addresses are constant data.
#define KORV_XTP_USE(record, minimum, maximum)                                                     \
    {TXtpFieldID<record>::value, &XtpDescribe<record>(), (minimum), (maximum)},
#define KORV_XTP_PACKAGE(tid, name, comment, ...)                                                  \
    __attribute__((init_priority(120))) const TFieldUse g_fieldUse##tid[] = {__VA_ARGS__};
#include "ftdfield/XtpPackages.def"
#undef KORV_XTP_PACKAGE

#define KORV_XTP_PACKAGE(tid, name, comment, ...)                                                  \
    {{(tid), sizeof(g_fieldUse##tid) / sizeof(TFieldUse), g_fieldUse##tid}, name, comment},
TXTPPackageDefine g_xtpPackageDefines[] = {
#include "ftdfield/XtpPackages.def"
};
#undef KORV_XTP_PACKAGE
#undef KORV_XTP_USE

__attribute__((init_priority(120))) CXTPPackageDefineMap g_xtpPackageDefineMap(
    g_xtpPackageDefines, sizeof(g_xtpPackageDefines) / sizeof(g_xtpPackageDefines[0]));

} // namespace

CXTPPackageDefineMap* GetXtpPackageDefineMap() { return &g_xtpPackageDefineMap; }
