// A package definition: which field records a package of one TID carries, and how many of each.
// Both package tables are static arrays of these, entered into a map by TID at load.
#pragma once

#include "flow/FieldDescribe.h"

// A maximum occurrence of this many stands for any number.
constexpr unsigned int kAnyOccurrence = 1000;

struct TFieldUse {
    unsigned int nFieldID;
    const varno_nkt::CFieldDescribe* pFieldDescribe;
    unsigned int nMinOccur;
    unsigned int nMaxOccur;
};

struct TPackageDefine {
    unsigned int nTID;
    unsigned int nFieldUseCount;
    const TFieldUse* pFieldUse;
};
