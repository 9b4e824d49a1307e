// A package whose content is a run of field records (FieldID, size, content, big-endian), and the
// iterator that walks them.
#pragma once

#include "flow/Package.h"

namespace varno_nkt {

class CFieldDescribe;

class CFieldSet : public CPackage {
public:
    // fieldOffset: bytes at the start of the content in front of the first record.
    explicit CFieldSet(int fieldOffset);
    ~CFieldSet() override;

    // Appends a record header and returns where its size bytes of content go, or null when the
    // record would not end strictly before the end of the buffer.
    char* AddField(unsigned short fieldId, unsigned short size);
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
    CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter, bool raw);
    // Delivers every record.
    CFieldIterator(const char* begin, const char* end, bool raw);

    // Moves to the next record that passes the filter; its content, or null at the end.
    const char* Next();
    // Decodes the current record by the filter; 0 without a current record or a filter.
    int Retrieve(void* record);

    const char* GetCurrent() const { return m_pCurrent; }
    unsigned short GetFieldID() const { return m_FieldID; }
    unsigned short GetSize() const { return m_Size; }

private:
    void Scan();

    unsigned short m_FieldID;
    unsigned short m_Size;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pPosition;
    const char* m_pCurrent;
    bool m_bRaw;
};

} // namespace varno_nkt
