#include "flow/FieldDescribe.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace varno_nkt {

namespace {

// Bytes converted per type code; 0 means the member's own size, copied unchanged. Codes beyond the
// table are skipped.
constexpr unsigned int kWidth[] = {0, 2, 4, 8, 4, 8};
constexpr unsigned int kTypeCount = sizeof(kWidth) / sizeof(kWidth[0]);

void CopyBounded(char* to, size_t size, const char* from) {
    size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    if (n > 0) {
        memcpy(to, from, n);
    }
    to[n] = '\0';
}

uint64_t LoadHost(const char* p, unsigned int width) {
    switch (width) {
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

void StoreHost(char* p, unsigned int width, uint64_t v) {
    switch (width) {
    case 2: {
        uint16_t w = static_cast<uint16_t>(v);
        memcpy(p, &w, 2);
        break;
    }
    case 4: {
        uint32_t w = static_cast<uint32_t>(v);
        memcpy(p, &w, 4);
        break;
    }
    default:
        memcpy(p, &v, 8);
        break;
    }
}

void StoreBigEndian(char* p, unsigned int width, uint64_t v) {
    for (unsigned int i = 0; i < width; i++) {
        p[width - 1 - i] = static_cast<char>(v >> (8 * i));
    }
}

uint64_t LoadBigEndian(const char* p, unsigned int width) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < width; i++) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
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
                               TDescribeFunc describe)
    : m_FieldID(fieldId), m_nStructSize(structSize), m_nStreamSize(0), m_nTotalMember(0) {
    CopyBounded(m_szClassName, sizeof m_szClassName, className);
    CopyBounded(m_szDescription, sizeof m_szDescription, description);
    memset(m_MemberDesc, 0, sizeof m_MemberDesc);
    if (describe != nullptr) {
        describe();
    }
}

void CFieldDescribe::SetupMember(unsigned int type, unsigned int structOffset, const char* name,
                                 unsigned int size) {
    char message[512];
    if (m_nTotalMember >= MAX_MEMBER) {
        snprintf(message, sizeof message, text::kTooManyMembers, m_szClassName, MAX_MEMBER);
        NKT_DESIGN_ERROR(message);
    }
    // A numeric member narrower or wider than its code would read or write past its neighbours.
    if (type >= 1 && type < kTypeCount && size != kWidth[type]) {
        snprintf(message, sizeof message, text::kBadMemberSize, name, m_szClassName, size, type,
                 kWidth[type]);
        NKT_DESIGN_ERROR(message);
    }
    if (structOffset > m_nStructSize || size > m_nStructSize - structOffset) {
        snprintf(message, sizeof message, text::kMemberOutsideRecord, name, m_szClassName);
        NKT_DESIGN_ERROR(message);
    }
    TMemberDesc& member = m_MemberDesc[m_nTotalMember];
    member.nType = type;
    member.nStructOffset = structOffset;
    member.nStreamOffset = m_nStreamSize;
    member.nSize = size;
    CopyBounded(member.szName, sizeof member.szName, name);
    m_nStreamSize += size;
    m_nTotalMember++;
}

void CFieldDescribe::StructToStream(const void* record, char* stream, bool raw) const {
    const char* from = static_cast<const char*>(record);
    if (raw) {
        memcpy(stream, from, m_nStructSize);
        return;
    }
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDesc& m = m_MemberDesc[i];
        if (m.nType >= kTypeCount) {
            continue;
        }
        const char* src = from + m.nStructOffset;
        char* dst = stream + m.nStreamOffset;
        unsigned int width = kWidth[m.nType];
        if (width == 0) {
            memcpy(dst, src, m.nSize);
        } else {
            StoreBigEndian(dst, width, LoadHost(src, width));
        }
    }
}

void CFieldDescribe::StreamToStruct(void* record, const char* stream, bool raw) const {
    StreamToStruct(record, stream, static_cast<int>(raw ? m_nStructSize : m_nStreamSize), raw);
}

void CFieldDescribe::StreamToStruct(void* record, const char* stream, int available,
                                    bool raw) const {
    char* to = static_cast<char*>(record);
    unsigned int have = available > 0 ? static_cast<unsigned int>(available) : 0;
    if (raw) {
        unsigned int n = have < m_nStructSize ? have : m_nStructSize;
        memcpy(to, stream, n);
        memset(to + n, 0, m_nStructSize - n);
        return;
    }
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDesc& m = m_MemberDesc[i];
        if (m.nType >= kTypeCount) {
            continue;
        }
        char* dst = to + m.nStructOffset;
        unsigned int width = kWidth[m.nType];
        unsigned int span = width == 0 ? m.nSize : width;
        if (m.nStreamOffset > have || span > have - m.nStreamOffset) {
            memset(dst, 0, span);
            continue;
        }
        const char* src = stream + m.nStreamOffset;
        if (width != 0) {
            StoreHost(dst, width, LoadBigEndian(src, width));
            continue;
        }
        memcpy(dst, src, m.nSize);
        // A single character is data, not text; any longer array holds text and gets its end.
        if (m.nSize > 1) {
            dst[m.nSize - 1] = '\0';
        }
    }
}

void CFieldDescribe::DumpToFile(const void* record, const char* /*description*/, FILE* fp) const {
    const char* base = static_cast<const char*>(record);
    fprintf(fp, "[%s,", m_szClassName);
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDesc& m = m_MemberDesc[i];
        const char* p = base + m.nStructOffset;
        fprintf(fp, "%s,", m.szName);
        switch (m.nType) {
        case FT_BYTE:
            if (m.nSize == 1) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c >= 0x20 && c < 0x7f) {
                    fprintf(fp, "%c", c);
                }
            } else {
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
        if (i < m_nTotalMember - 1) {
            fputc(',', fp);
        }
    }
    fputc(']', fp);
}

CFieldDescribeMap* GetFtdFieldRegistry() {
    static CFieldDescribeMap registry(kHashBucketCount);
    return &registry;
}

CFieldDescribeMap* GetXtpFieldRegistry() {
    static CFieldDescribeMap registry(kHashBucketCount);
    return &registry;
}

} // namespace varno_nkt
