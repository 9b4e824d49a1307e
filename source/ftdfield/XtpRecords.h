// The record types of the internal catalogue, in their own namespace: the class names are the
// server side's and must stay apart from anything an application sees. Every record clears all
// of its members when constructed.
#pragma once

#include <cstring>

namespace varno_xtp {

#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#include "KorvFtdcRecordsStructs.h"

} // namespace varno_xtp
