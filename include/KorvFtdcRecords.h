// The field records that an application fills for its requests and receives in its callbacks.
// Every record clears all of its members when constructed.
#pragma once

#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#include "KorvFtdcRecordsStructs.h"
