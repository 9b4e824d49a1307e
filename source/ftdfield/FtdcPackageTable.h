// The FTDC package table: the 114 packages exchanged with the front and the FTD records each
// carries. Built into its map at load; nothing looks it up afterwards.
#pragma once

#include "flow/HashMap.h"
#include "ftdfield/PackageDefine.h"

class CFTDCPackageDefineMap
    : public varno_nkt::CHashMap<unsigned long, TPackageDefine*, varno_nkt::HashInt> {
public:
    // Enters every definition under its TID, in table order, without a duplicate test.
    CFTDCPackageDefineMap(TPackageDefine* defines, int count);
};

// The map built from the table at load.
CFTDCPackageDefineMap* GetFtdcPackageDefineMap();
