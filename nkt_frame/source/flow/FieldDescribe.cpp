/*
 * Builds the description of a fixed-layout record one member at a time and compiles each member,
 * as it is added, into lists kept in the shared slot array: runs of bytes to copy, numbers grouped
 * by width, and the last byte of each text member. Encoding copies the runs and then byte-swaps
 * each width group, and decoding does the same in reverse. Decoding falls back to one member at a
 * time when the wire form is short or members share record bytes. Adding a member drops any codec
 * set through SetCodec. The two registries are function-local statics.
 */
#include "flow/FieldDescribe.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "flow/BigEndian.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace varno_nkt {

namespace {

// Bytes converted per type code; 0 means the member's own size, copied unchanged. Codes beyond the
// table are skipped.
constexpr unsigned int kWidth[] = {0, 2, 4, 8, 4, 8};
// Type codes at or above this count get no conversion entry in Compile, DumpToFile or
// DecodeMembers.
constexpr unsigned int kTypeCount = sizeof(kWidth) / sizeof(kWidth[0]);

void CopyBounded(char* to, size_t size, const char* from) {
    // Copies at most size - 1 characters and always terminates; a null source gives an empty
    // string.
    size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    if (n > 0) {
        memcpy(to, from, n);
    }
    to[n] = '\0';
}

// One number between host order and big-endian, either way: the byte reversal is its own inverse.
template <class T>
void SwapInto(char* to, const char* from) {
    T v;
    // Read through memcpy, so the field need not be aligned within the record or the stream.
    memcpy(&v, from, sizeof v);
    StoreBigEndian(to, v);
}

void SwapInto(char* to, const char* from, unsigned int width) {
    switch (width) {
    case 2:
        SwapInto<uint16_t>(to, from);
        break;
    case 4:
        SwapInto<uint32_t>(to, from);
        break;
    // Only widths 2, 4 and 8 come from kWidth here, so the default case handles the 8-byte
    // numbers.
    default:
        SwapInto<uint64_t>(to, from);
        break;
    }
}

// Index of a number width in the per-width lists.
int WidthIndex(unsigned int width) { return width == 2 ? 0 : width == 4 ? 1 : 2; }

// Every number of one width list, record to stream and stream to record.
template <class T>
void SwapToStream(const char* record, char* stream, const CFieldDescribe::TMemberSlot* slots,
                  int count) {
    for (int i = 0; i < count; i++) {
        const CFieldDescribe::TNumber& n = slots[i].number;
        SwapInto<T>(stream + n.nStreamOffset, record + n.nStructOffset);
    }
}
template <class T>
void SwapToRecord(char* record, const char* stream, const CFieldDescribe::TMemberSlot* slots,
                  int count) {
    for (int i = 0; i < count; i++) {
        const CFieldDescribe::TNumber& n = slots[i].number;
        SwapInto<T>(record + n.nStructOffset, stream + n.nStreamOffset);
    }
}

template <class T>
T LoadAs(const char* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

CFieldDescribe::CFieldDescribe(unsigned short fieldId, unsigned int structSize,
                               const char* className, const char* description,
                               TDescribeFunc describe, TMemberSlot* room, int capacity)
    : m_pEncode(nullptr), m_pDecode(nullptr), m_FieldID(fieldId), m_nStructSize(structSize),
      m_nStreamSize(0), m_nTotalMember(0), m_pSlots(room), m_nCapacity(capacity),
      m_bOwnsSlots(false), m_nCopyRunCount(0), m_nNumberCount(), m_nTextEndCount(0),
      m_nStructEnd(0), m_bOverlapping(false) {
    // Without a usable room from the caller, the description allocates and frees MAX_MEMBER slots
    // itself.
    if (m_pSlots == nullptr || m_nCapacity <= 0) {
        // Left uninitialised: a slot is written before it is read.
        m_pSlots = new TMemberSlot[MAX_MEMBER];
        m_nCapacity = MAX_MEMBER;
        m_bOwnsSlots = true;
    }
    CopyBounded(m_szClassName, sizeof m_szClassName, className);
    CopyBounded(m_szDescription, sizeof m_szDescription, description);
    // The names are copied first, so error texts raised by SetupMember inside describe can name
    // the class.
    if (describe != nullptr) {
        describe();
    }
}

CFieldDescribe::~CFieldDescribe() {
    if (m_bOwnsSlots) {
        delete[] m_pSlots;
    }
}

void CFieldDescribe::SetupMember(unsigned int type, unsigned int structOffset, const char* name,
                                 unsigned int size) {
    char message[512];
    // Every member takes one slot, and the compiled lists are never longer than the member list,
    // so the member count alone guards the room.
    if (m_nTotalMember >= m_nCapacity) {
        snprintf(message, sizeof message, text::kTooManyMembers, m_szClassName, m_nCapacity);
        NKT_DESIGN_ERROR(message);
    }
    // A numeric member narrower or wider than its code would read or write past its neighbours.
    if (type >= 1 && type < kTypeCount && size != kWidth[type]) {
        snprintf(message, sizeof message, text::kBadMemberSize, name, m_szClassName, size, type,
                 kWidth[type]);
        NKT_DESIGN_ERROR(message);
    }
    // The offset is tested first, so the subtraction cannot wrap: with a record size of 16, offset
    // 12 and size 8 give 8 > 4, which is rejected.
    if (structOffset > m_nStructSize || size > m_nStructSize - structOffset) {
        snprintf(message, sizeof message, text::kMemberOutsideRecord, name, m_szClassName);
        NKT_DESIGN_ERROR(message);
    }
    // A codec compiled for the earlier member list would no longer match the new one.
    m_pEncode = nullptr;
    m_pDecode = nullptr;
    TMemberDesc& member = m_pSlots[m_nTotalMember].member;
    member.nType = type;
    member.nStructOffset = structOffset;
    // The wire form is packed with no gaps: each member starts where the previous one ended on the
    // wire, whatever its record offset.
    member.nStreamOffset = m_nStreamSize;
    member.nSize = size;
    member.szName = name != nullptr ? name : "";
    // Compiled before the count goes up, so the overlap scan in Compile sees only the earlier
    // members.
    Compile(member);
    m_nStreamSize += size;
    m_nTotalMember++;
}

void CFieldDescribe::Compile(const TMemberDesc& member) {
    if (member.nType >= kTypeCount) {
        return;
    }
    // Members in record order, as the dictionaries declare them, end where the next may start:
    // only a member that starts before that end can share bytes with one before it.
    if (member.nSize > 0 && member.nStructOffset < m_nStructEnd) {
        for (int i = 0; i < m_nTotalMember; i++) {
            const TMemberDesc& other = m_pSlots[i].member;
            if (other.nType < kTypeCount && other.nSize > 0 &&
                member.nStructOffset < other.nStructOffset + other.nSize &&
                other.nStructOffset < member.nStructOffset + member.nSize) {
                m_bOverlapping = true;
            }
        }
    }
    // The end only grows, so a member placed back inside the record does not shrink it.
    if (member.nStructOffset + member.nSize > m_nStructEnd) {
        m_nStructEnd = member.nStructOffset + member.nSize;
    }
    unsigned int width = kWidth[member.nType];
    if (width != 0) {
        AddNumber(WidthIndex(width), member);
        return;
    }
    // A member adjacent to the last run both in the record and on the wire extends that run: bytes
    // 0–3 followed by bytes 4–11, at wire offsets 0 and 4, become a single run of 12 bytes.
    TCopyRun* last = m_nCopyRunCount > 0 ? &m_pSlots[m_nCopyRunCount - 1].run : nullptr;
    if (last != nullptr && last->nStructOffset + last->nSize == member.nStructOffset &&
        last->nStreamOffset + last->nSize == member.nStreamOffset) {
        last->nSize += member.nSize;
    } else {
        m_pSlots[m_nCopyRunCount++].run = {member.nStructOffset, member.nStreamOffset,
                                           member.nSize};
    }
    // A single character is data, not text; any longer array holds text and gets its end.
    if (member.nSize > 1) {
        m_pSlots[m_nTextEndCount++].textEnd = member.nStructOffset + member.nSize - 1;
    }
}

// Appends to the list of its width, moving the lists of the wider numbers one slot on.
void CFieldDescribe::AddNumber(int width, const TMemberDesc& member) {
    // end is the slot just past this width's group; the wider groups after it shift up by one.
    // With counts {2,1,0}, a new 2-byte number makes slot 2 move to slot 3 and takes slot 2.
    int end = 0;
    for (int w = 0; w <= width; w++) {
        end += m_nNumberCount[w];
    }
    int total = end;
    for (int w = width + 1; w < NUMBER_WIDTHS; w++) {
        total += m_nNumberCount[w];
    }
    for (int i = total; i > end; i--) {
        m_pSlots[i].number = m_pSlots[i - 1].number;
    }
    m_pSlots[end].number = {member.nStructOffset, member.nStreamOffset};
    m_nNumberCount[width]++;
}

void CFieldDescribe::EncodeByTable(const void* record, char* stream, bool raw) const {
    const char* from = static_cast<const char*>(record);
    if (raw) {
        // The raw form is the record's bytes as they are, alignment gaps included.
        memcpy(stream, from, m_nStructSize);
        return;
    }
    for (int i = 0; i < m_nCopyRunCount; i++) {
        const TCopyRun& run = m_pSlots[i].run;
        memcpy(stream + run.nStreamOffset, from + run.nStructOffset, run.nSize);
    }
    // The numbers lie in slots from 0 onwards as the 2-byte group, then the 4-byte group, then the
    // 8-byte group, so the pointer moves past each group in turn.
    const TMemberSlot* numbers = m_pSlots;
    SwapToStream<uint16_t>(from, stream, numbers, m_nNumberCount[0]);
    numbers += m_nNumberCount[0];
    SwapToStream<uint32_t>(from, stream, numbers, m_nNumberCount[1]);
    numbers += m_nNumberCount[1];
    SwapToStream<uint64_t>(from, stream, numbers, m_nNumberCount[2]);
}

void CFieldDescribe::DecodeByTable(void* record, const char* stream, int available,
                                   bool raw) const {
    char* to = static_cast<char*>(record);
    // A negative count is treated as nothing available.
    unsigned int have = available > 0 ? static_cast<unsigned int>(available) : 0;
    if (raw) {
        // Raw: copies what is there and zeroes the rest of the record.
        unsigned int n = have < m_nStructSize ? have : m_nStructSize;
        memcpy(to, stream, n);
        memset(to + n, 0, m_nStructSize - n);
        return;
    }
    // The run copies read the whole stream size and give no guarantee of member order, so a short
    // input or overlapping members go member by member.
    if (have < m_nStreamSize || m_bOverlapping) {
        DecodeMembers(to, stream, have);
        return;
    }
    for (int i = 0; i < m_nCopyRunCount; i++) {
        const TCopyRun& run = m_pSlots[i].run;
        memcpy(to + run.nStructOffset, stream + run.nStreamOffset, run.nSize);
    }
    // After the runs, so each text member ends in a terminator even when its wire bytes are not
    // zero.
    for (int i = 0; i < m_nTextEndCount; i++) {
        to[m_pSlots[i].textEnd] = '\0';
    }
    const TMemberSlot* numbers = m_pSlots;
    SwapToRecord<uint16_t>(to, stream, numbers, m_nNumberCount[0]);
    numbers += m_nNumberCount[0];
    SwapToRecord<uint32_t>(to, stream, numbers, m_nNumberCount[1]);
    numbers += m_nNumberCount[1];
    SwapToRecord<uint64_t>(to, stream, numbers, m_nNumberCount[2]);
}

// Member by member: each is decoded, or zeroed when it does not lie wholly in what is available.
void CFieldDescribe::DecodeMembers(char* to, const char* stream, unsigned int have) const {
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDesc& m = m_pSlots[i].member;
        if (m.nType >= kTypeCount) {
            continue;
        }
        char* dst = to + m.nStructOffset;
        unsigned int width = kWidth[m.nType];
        unsigned int span = width == 0 ? m.nSize : width;
        // Tested without unsigned wrap: with have 12, a member at wire offset 10 that spans 4
        // gives 4 > 2, so it is zeroed.
        if (m.nStreamOffset > have || span > have - m.nStreamOffset) {
            memset(dst, 0, span);
            continue;
        }
        const char* src = stream + m.nStreamOffset;
        if (width != 0) {
            SwapInto(dst, src, width);
            continue;
        }
        memcpy(dst, src, m.nSize);
        // A single character is data, not text; any longer array holds text and gets its end.
        if (m.nSize > 1) {
            // Done one member at a time, so a later overlapping member overwrites an earlier one.
            dst[m.nSize - 1] = '\0';
        }
    }
}

void CFieldDescribe::DumpToFile(const void* record, const char* /*description*/, FILE* fp) const {
    const char* base = static_cast<const char*>(record);
    fprintf(fp, "[%s,", m_szClassName);
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDesc& m = m_pSlots[i].member;
        const char* p = base + m.nStructOffset;
        fprintf(fp, "%s,", m.szName);
        switch (m.nType) {
        case FT_BYTE:
            // A single character is printed only when it is printable ASCII; otherwise its place
            // is left empty.
            if (m.nSize == 1) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c >= 0x20 && c < 0x7f) {
                    fprintf(fp, "%c", c);
                }
            } else {
                // A text member may lack a terminator, so its length is capped at the member size.
                fprintf(fp, "%.*s", static_cast<int>(strnlen(p, m.nSize)), p);
            }
            break;
        case FT_WORD:
            fprintf(fp, "%d", static_cast<int>(LoadAs<uint16_t>(p)));
            break;
        case FT_DWORD:
            fprintf(fp, "%u", LoadAs<uint32_t>(p));
            break;
        case FT_QWORD:
            fprintf(fp, "%lld", static_cast<long long>(LoadAs<int64_t>(p)));
            break;
        case FT_REAL4:
            fprintf(fp, "%f", static_cast<double>(LoadAs<float>(p)));
            break;
        case FT_REAL8: {
            // The largest double stands for "no value" and prints nothing.
            double v = LoadAs<double>(p);
            if (v != DBL_MAX) {
                fprintf(fp, "%lf,", v);
            }
            break;
        }
        default:
            break;
        }
        // A separator goes between members, so the last member's value is followed directly by the
        // closing bracket.
        if (i < m_nTotalMember - 1) {
            fputc(',', fp);
        }
    }
    fputc(']', fp);
}

// Built on the first call, so descriptions created during load in other translation units find the
// registry constructed.
CFieldDescribeMap* GetFtdFieldRegistry() {
    static CFieldDescribeMap registry(kHashBucketCount);
    return &registry;
}

CFieldDescribeMap* GetXtpFieldRegistry() {
    static CFieldDescribeMap registry(kHashBucketCount);
    return &registry;
}

} // namespace varno_nkt
