// A package whose content is a run of field records (FieldID, size, content, big-endian), and the
// iterator that walks them.
#pragma once

#include "flow/BigEndian.h"
#include "flow/FieldDescribe.h"
#include "flow/Package.h"

namespace varno_nkt {

// FieldID and size in front of each record's content.
constexpr int kFieldHeaderSize = 4;

class CFieldSet : public CPackage {
public:
    // fieldOffset: bytes at the start of the content in front of the first record.
    explicit CFieldSet(int fieldOffset);
    ~CFieldSet() override;

    // Appends a record header and returns where its size bytes of content go, or null when the
    // record would not end strictly before the end of the buffer.
    char* AddField(unsigned short fieldId, unsigned short size) {
        // A local copy: the byte stores below would make the compiler reload the member.
        char* tail = m_pTail;
        if (m_pPackageBuffer == nullptr || tail == nullptr) {
            return nullptr;
        }
        const char* start = m_pPackageBuffer->Data();
        const char* end = start + m_pPackageBuffer->Length();
        if (tail < start || tail > end || end - tail <= size + kFieldHeaderSize) {
            return nullptr;
        }
        StoreBigEndian<uint16_t>(tail, fieldId);
        StoreBigEndian<uint16_t>(tail + 2, size);
        char* content = tail + kFieldHeaderSize;
        m_pTail = content + size;
        return content;
    }
    // Decodes the first record of the description's FieldID into record; 0 when there is none.
    int GetSingleField(const CFieldDescribe* describe, void* record);

    int GetFieldOffset() const { return m_nFieldOffset; }
    bool IsRawRecord() const { return m_bRawRecord; }

protected:
    bool m_bRawRecord;
    int m_nFieldOffset;
};

class CFieldIterator {
public:
    // Delivers the records between begin and end whose FieldID is the filter's.
    CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter, bool raw)
        : m_FieldID(0), m_Size(0), m_pFilter(filter), m_pEnd(end), m_pPosition(begin),
          m_pCurrent(nullptr), m_bRaw(raw) {
        if (begin == nullptr || end == nullptr || begin > end) {
            m_pPosition = m_pEnd;
        }
        Scan();
    }
    // Delivers every record.
    CFieldIterator(const char* begin, const char* end, bool raw)
        : CFieldIterator(begin, end, nullptr, raw) {}

    // Moves to the next record that passes the filter; its content, or null at the end.
    const char* Next() {
        Scan();
        return m_pCurrent;
    }
    // Decodes the current record by the filter; 0 without a current record or a filter.
    int Retrieve(void* record) {
        if (m_pCurrent == nullptr || m_pFilter == nullptr) {
            return 0;
        }
        // Bounded by the record's own size: a short record is decoded in part, the rest zeroed.
        m_pFilter->StreamToStruct(record, m_pCurrent, m_Size, m_bRaw);
        return static_cast<int>(m_bRaw ? m_pFilter->GetStructSize() : m_pFilter->GetStreamSize());
    }

    const char* GetCurrent() const { return m_pCurrent; }
    unsigned short GetFieldID() const { return m_FieldID; }
    unsigned short GetSize() const { return m_Size; }

private:
    void Scan() {
        m_pCurrent = nullptr;
        // One to three stray bytes at the end are no record.
        while (m_pPosition != nullptr && m_pEnd - m_pPosition >= kFieldHeaderSize) {
            m_FieldID = LoadBigEndian<uint16_t>(m_pPosition);
            m_Size = LoadBigEndian<uint16_t>(m_pPosition + 2);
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

    unsigned short m_FieldID;
    unsigned short m_Size;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pPosition;
    const char* m_pCurrent;
    bool m_bRaw;
};

} // namespace varno_nkt
