// The FTD dictionary: one field description per FTD record type, built while the library loads and
// registered under its FieldID. The engine names the description of a record type directly.
#pragma once

#include "KorvFtdcRecords.h"
#include "flow/FieldDescribe.h"

// The description of record type T; only the FTD record types have one.
template <class T>
const varno_nkt::CFieldDescribe& FtdDescribe();

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    const varno_nkt::CFieldDescribe& FtdDescribe<recordName>();
#include "KorvFtdcRecords.def"
#undef KORV_RECORD

// REGISTER_FIELD of the FTD dictionary: enters the description in the FTD registry. A FieldID
// that is already there prints its line and stops the process.
void RegisterFtdField(varno_nkt::CFieldDescribe* describe);
