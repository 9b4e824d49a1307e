#include "flow/FieldSet.h"

#include "flow/BigEndian.h"
#include "flow/FieldDescribe.h"

namespace varno_nkt {

namespace {

const int kFieldHeaderSize = 4;

unsigned short ReadWord(const char* p) { return LoadBigEndian<uint16_t>(p); }

void WriteWord(char* p, unsigned short v) { StoreBigEndian<uint16_t>(p, v); }

// The bytes the caller gets back for one decoded record.
int DecodedSize(const CFieldDescribe* describe, bool raw) {
    return static_cast<int>(raw ? describe->GetStructSize() : describe->GetStreamSize());
}

} // namespace

CFieldSet::CFieldSet(int fieldOffset) : m_bRawRecord(false), m_nFieldOffset(fieldOffset) {}

CFieldSet::~CFieldSet() {}

char* CFieldSet::AddField(unsigned short fieldId, unsigned short size) {
    if (m_pPackageBuffer == nullptr || m_pTail == nullptr) {
        return nullptr;
    }
    const char* start = m_pPackageBuffer->Data();
    const char* end = start + m_pPackageBuffer->Length();
    if (m_pTail < start || m_pTail > end || end - m_pTail <= size + kFieldHeaderSize) {
        return nullptr;
    }
    WriteWord(m_pTail, fieldId);
    WriteWord(m_pTail + 2, size);
    char* content = m_pTail + kFieldHeaderSize;
    m_pTail = content + size;
    return content;
}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* record) {
    if (m_nFieldOffset < 0 || Length() < m_nFieldOffset) {
        return 0;
    }
    CFieldIterator it(m_pHead + m_nFieldOffset, m_pTail, describe, m_bRawRecord);
    return it.Retrieve(record);
}

CFieldIterator::CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter,
                               bool raw)
    : m_FieldID(0), m_Size(0), m_pFilter(filter), m_pEnd(end), m_pPosition(begin),
      m_pCurrent(nullptr), m_bRaw(raw) {
    if (begin == nullptr || end == nullptr || begin > end) {
        m_pPosition = m_pEnd;
    }
    Scan();
}

CFieldIterator::CFieldIterator(const char* begin, const char* end, bool raw)
    : CFieldIterator(begin, end, nullptr, raw) {}

const char* CFieldIterator::Next() {
    Scan();
    return m_pCurrent;
}

int CFieldIterator::Retrieve(void* record) {
    if (m_pCurrent == nullptr || m_pFilter == nullptr) {
        return 0;
    }
    // Bounded by the record's own size: a short record is decoded in part, the rest zeroed.
    m_pFilter->StreamToStruct(record, m_pCurrent, m_Size, m_bRaw);
    return DecodedSize(m_pFilter, m_bRaw);
}

void CFieldIterator::Scan() {
    m_pCurrent = nullptr;
    // One to three stray bytes at the end are no record.
    while (m_pPosition != nullptr && m_pEnd - m_pPosition >= kFieldHeaderSize) {
        m_FieldID = ReadWord(m_pPosition);
        m_Size = ReadWord(m_pPosition + 2);
        m_pPosition += kFieldHeaderSize;
        if (m_pEnd - m_pPosition < m_Size) {
            // A truncated record ends the scan for good.
            m_pPosition = m_pEnd;
            return;
        }
        if (m_pFilter == nullptr || m_FieldID == m_pFilter->GetFieldID()) {
            m_pCurrent = m_pPosition;
        }
        m_pPosition += m_Size;
        if (m_pCurrent != nullptr) {
            return;
        }
    }
}

} // namespace varno_nkt
