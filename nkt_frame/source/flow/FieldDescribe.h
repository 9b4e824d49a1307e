// The description of one fixed-layout field record: its members, and the conversion between the
// record in memory and its packed big-endian wire form, plus its one-line text dump.
#pragma once

#include "flow/HashMap.h"

#include <cstdio>

namespace varno_nkt {

// Member type codes.
enum {
    FT_BYTE = 0,   // character array or single character, copied as it is
    FT_WORD = 1,   // 16-bit integer
    FT_DWORD = 2,  // 32-bit integer
    FT_QWORD = 3,  // 64-bit integer
    FT_REAL4 = 4,  // 32-bit floating point
    FT_REAL8 = 5,  // 64-bit floating point
};

struct TMemberDesc {
    unsigned int nType;
    unsigned int nStructOffset;
    unsigned int nStreamOffset;
    unsigned int nSize;
    // The caller's text, which must outlive the description (the dictionaries pass literals).
    const char* szName;
};

class CFieldDescribe {
public:
    enum { MAX_MEMBER = 80, DESCRIPTION_SIZE = 130, CLASS_NAME_SIZE = 128 };
    typedef void (*TDescribeFunc)();
    // Straight-line conversions of the non-raw form of the whole stream size, compiled from the
    // same member list as the description.
    typedef void (*TEncodeFunc)(const void* record, char* stream);
    typedef void (*TDecodeFunc)(void* record, const char* stream);

    // The member list compiled for conversion: runs of byte members adjacent in both the record
    // and the stream, each copied at once, and the numbers, each turned big-endian.
    struct TCopyRun {
        unsigned int nStructOffset;
        unsigned int nStreamOffset;
        unsigned int nSize;
    };
    struct TNumber {
        unsigned int nStructOffset;
        unsigned int nStreamOffset;
    };
    // One slot per member: slot i holds member i and entry i of each compiled list, none of which
    // is longer than the member list. Only slots in use are read, so a room needs no clearing.
    struct TMemberSlot {
        TMemberDesc member;
        TCopyRun run;
        TNumber number;        // grouped by width: all 2-byte numbers, then 4, then 8
        unsigned int textEnd;  // record offset of the last byte of a text member
    };

    // Runs describe, which adds the members with SetupMember and registers this description.
    // The members go into the capacity slots at room, which the caller keeps as long as the
    // description; without a room the description takes MAX_MEMBER slots of its own.
    CFieldDescribe(unsigned short fieldId, unsigned int structSize, const char* className,
                   const char* description, TDescribeFunc describe, TMemberSlot* room = nullptr,
                   int capacity = 0);
    ~CFieldDescribe();
    CFieldDescribe(const CFieldDescribe&) = delete;
    CFieldDescribe& operator=(const CFieldDescribe&) = delete;

    // Appends the next member; its wire offset is the wire size so far.
    void SetupMember(unsigned int type, unsigned int structOffset, const char* name,
                     unsigned int size);

    // Either may be null. They must give what the member table gives: they replace it for the
    // non-raw form of a complete record. A member added later drops them.
    void SetCodec(TEncodeFunc encode, TDecodeFunc decode) {
        m_pEncode = encode;
        m_pDecode = decode;
    }
    bool HasEncoder() const { return m_pEncode != nullptr; }
    bool HasDecoder() const { return m_pDecode != nullptr; }

    // Writes exactly the stream size (record size when raw) bytes to stream.
    void StructToStream(const void* record, char* stream, bool raw) const {
        if (!raw && m_pEncode != nullptr) {
            m_pEncode(record, stream);
            return;
        }
        EncodeByTable(record, stream, raw);
    }
    // Reads exactly the stream size (record size when raw) bytes. Alignment gaps of the record are
    // not written; the last byte of every text member becomes a terminator.
    void StreamToStruct(void* record, const char* stream, bool raw) const {
        StreamToStruct(record, stream, static_cast<int>(raw ? m_nStructSize : m_nStreamSize), raw);
    }
    // The same over a wire form of only available bytes: members that lie wholly inside it are
    // decoded, every other member is zeroed, and nothing beyond it is read.
    void StreamToStruct(void* record, const char* stream, int available, bool raw) const {
        if (!raw && m_pDecode != nullptr && available > 0 &&
            static_cast<unsigned int>(available) >= m_nStreamSize) {
            m_pDecode(record, stream);
            return;
        }
        DecodeByTable(record, stream, available, raw);
    }

    // "[ClassName,Member,value,...]" without a line end and without flushing. The description
    // argument is the caller's label for the record; the line does not carry it.
    void DumpToFile(const void* record, const char* description, FILE* fp) const;

    unsigned short GetFieldID() const { return m_FieldID; }
    const char* GetDescription() const { return m_szDescription; }
    unsigned int GetStructSize() const { return m_nStructSize; }
    unsigned int GetStreamSize() const { return m_nStreamSize; }
    int GetMemberCount() const { return m_nTotalMember; }
    const char* GetClassName() const { return m_szClassName; }
    const TMemberDesc& GetMember(int index) const { return m_pSlots[index].member; }

private:
    enum { NUMBER_WIDTHS = 3 };  // 2, 4 and 8 bytes
    void Compile(const TMemberDesc& member);
    void AddNumber(int width, const TMemberDesc& member);
    void DecodeMembers(char* to, const char* stream, unsigned int have) const;
    void EncodeByTable(const void* record, char* stream, bool raw) const;
    void DecodeByTable(void* record, const char* stream, int available, bool raw) const;

    TEncodeFunc m_pEncode;
    TDecodeFunc m_pDecode;
    unsigned short m_FieldID;
    char m_szDescription[DESCRIPTION_SIZE];
    unsigned int m_nStructSize;
    unsigned int m_nStreamSize;
    int m_nTotalMember;
    char m_szClassName[CLASS_NAME_SIZE];
    TMemberSlot* m_pSlots;
    int m_nCapacity;
    bool m_bOwnsSlots;
    int m_nCopyRunCount;
    // The numbers by width, so that each width is swapped without a test per member.
    int m_nNumberCount[NUMBER_WIDTHS];
    int m_nTextEndCount;
    // Furthest end in the record of the members converted so far.
    unsigned int m_nStructEnd;
    // Members sharing record bytes must be decoded one by one, in member order.
    bool m_bOverlapping;
};

typedef CHashMap<unsigned long, CFieldDescribe*, HashInt> CFieldDescribeMap;

// Registries of the descriptions by FieldID, filled at load: the FTD records and the internal
// record catalogue.
CFieldDescribeMap* GetFtdFieldRegistry();
CFieldDescribeMap* GetXtpFieldRegistry();

} // namespace varno_nkt
