/*
 * Constructs field-record packages and decodes the first record that matches a description's
 * FieldID.
 */
#include "flow/FieldSet.h"

namespace varno_nkt {

CFieldSet::CFieldSet(int fieldOffset) : m_bRawRecord(false), m_nFieldOffset(fieldOffset) {}

CFieldSet::~CFieldSet() {}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* record) {
    // An offset that is negative or beyond the content gives 0.
    if (m_nFieldOffset < 0 || Length() < m_nFieldOffset) {
        return 0;
    }
    CFieldIterator it(m_pHead + m_nFieldOffset, m_pTail, describe, m_bRawRecord);
    return it.Retrieve(record);
}

} // namespace varno_nkt
