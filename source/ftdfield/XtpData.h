// The internal record catalogue's descriptions: one per record type, built before every other
// static of the library and registered under its FieldID in the catalogue's own registry.
#pragma once

#include "flow/FieldDescribe.h"
#include "ftdfield/XtpRecords.h"

// The description of catalogue record type T; only the varno_xtp record types have one.
template <class T>
const varno_nkt::CFieldDescribe& XtpDescribe();

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <>                                                                                    \
    const varno_nkt::CFieldDescribe& XtpDescribe<varno_xtp::recordName>();
#include "ftdfield/XtpRecords.def"
#undef KORV_RECORD

// The catalogue's registration: enters the description in the catalogue's registry, at the head
// of its FieldID's bucket. No duplicate test: a FieldID already there is entered again.
void RegisterXtpField(varno_nkt::CFieldDescribe* describe);
