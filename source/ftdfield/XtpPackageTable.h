// The internal package table: the 220 packages of the server side, each with a name and a comment,
// carrying records of the internal catalogue. Built into its map at load; nothing looks it up.
#pragma once

#include "flow/HashMap.h"
#include "ftdfield/PackageDefine.h"

// One entry of the table: a definition followed by its name (ASCII) and its comment (GBK).
struct TXTPPackageDefine : TPackageDefine {
    char szName[100];
    char szComment[100];
};

class CXTPPackageDefineMap
    : public varno_nkt::CHashMap<unsigned long, TPackageDefine*, varno_nkt::HashInt> {
public:
    // Enters every entry under its TID, in table order, without a duplicate test.
    CXTPPackageDefineMap(TXTPPackageDefine* defines, int count);
};

// The map built from the table at load.
CXTPPackageDefineMap* GetXtpPackageDefineMap();
