#include "ftdfield/XtpData.h"

#include <cstddef>

using varno_nkt::CFieldDescribe;

void RegisterXtpField(CFieldDescribe* describe) {
    varno_nkt::GetXtpFieldRegistry()->Insert(describe->GetFieldID(), describe);
}

#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#include "ftdfield/RecordWireSizes.h"

// One description and one describe callback per record, in the order of the definition list.
// Priority 110: the catalogue comes first of all statics, before its package table (120) and
// the FTD dictionary (150).
#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#define KORV_DESCRIBE_TYPE(recordName) varno_xtp::recordName
#define KORV_DESCRIBE_PRIORITY 110
#define KORV_DESCRIBE_DONE(recordName, describe) RegisterXtpField(&describe);
#define KORV_DESCRIBE_ACCESSOR XtpDescribe
#include "ftdfield/RecordDescribes.h"
