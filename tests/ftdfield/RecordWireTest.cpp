// Every record of the definition list, filled with a distinct value per member: encoded bytes at
// the offsets that the member sizes give, decoded back member by member, and its dump line.
#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

typedef std::vector<unsigned char> Bytes;

enum TKind { kText, kChar, kInt, kDouble };

// One member of one record object, as the definition list declares it.
struct TMember {
    const char* name;
    TKind kind;
    unsigned size;
    char* at;
};

struct CMembers {
    std::vector<TMember> list;
    void operator()(const char* name, TKind kind, unsigned size, void* at) {
        list.push_back({name, kind, size, static_cast<char*>(at)});
    }
};

// Visit(record, v) calls v once per member in declaration order.
#define KORV_TEXT(name, size) v(#name, kText, size, &r.name);
#define KORV_CHAR(name) v(#name, kChar, 1, &r.name);
#define KORV_INT(name) v(#name, kInt, 4, &r.name);
#define KORV_DOUBLE(name) v(#name, kDouble, 8, &r.name);
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    template <class V>                                                                             \
    void Visit(recordName& r, V& v) {                                                              \
        __VA_ARGS__                                                                                \
    }
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

template <class T>
std::vector<TMember> MembersOf(T& record) {
    CMembers members;
    Visit(record, members);
    return members.list;
}

int32_t GetInt(const TMember& m) {
    int32_t v;
    memcpy(&v, m.at, 4);
    return v;
}
double GetDouble(const TMember& m) {
    double v;
    memcpy(&v, m.at, 8);
    return v;
}

// Distinct values from the member's index: the first integer of a record is negative and the
// signs alternate from there, doubles likewise; every double has a full mantissa.
void Fill(const std::vector<TMember>& members) {
    int ints = 0;
    int doubles = 0;
    for (size_t i = 0; i < members.size(); i++) {
        const TMember& m = members[i];
        const int n = static_cast<int>(i);
        switch (m.kind) {
        case kText:
            snprintf(m.at, m.size, "t%d", n);
            break;
        case kChar:
            *m.at = static_cast<char>('A' + n);
            break;
        case kInt: {
            int32_t v = 0x01020304 + n * 0x01010101;
            if (ints++ % 2 == 0) {
                v = -v;
            }
            memcpy(m.at, &v, 4);
            break;
        }
        case kDouble: {
            double v = (n + 1) * 1.5 + 1.0 / (n + 3);
            if (doubles++ % 2 == 0) {
                v = -v;
            }
            memcpy(m.at, &v, 8);
            break;
        }
        }
    }
}

void PutBigEndian(Bytes& wire, size_t offset, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; i++) {
        wire[offset + i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    }
}

// The wire form written from the member list alone: back to back, numbers big-endian.
Bytes ExpectedWire(const std::vector<TMember>& members) {
    Bytes wire;
    for (const TMember& m : members) {
        size_t offset = wire.size();
        wire.resize(offset + m.size);
        switch (m.kind) {
        case kText:
        case kChar:
            memcpy(&wire[offset], m.at, m.size);
            break;
        case kInt:
            PutBigEndian(wire, offset, static_cast<uint32_t>(GetInt(m)), 4);
            break;
        case kDouble: {
            uint64_t bits;
            memcpy(&bits, m.at, 8);
            PutBigEndian(wire, offset, bits, 8);
            break;
        }
        }
    }
    return wire;
}

// The dump line written from the member list alone.
std::string ExpectedDump(const char* className, const std::vector<TMember>& members) {
    std::string line = std::string("[") + className + ",";
    char value[64];
    for (size_t i = 0; i < members.size(); i++) {
        const TMember& m = members[i];
        line += std::string(m.name) + ",";
        switch (m.kind) {
        case kText:
            line += std::string(m.at, strnlen(m.at, m.size));
            break;
        case kChar:
            if (*m.at >= 0x20 && *m.at < 0x7f) {
                line += *m.at;
            }
            break;
        case kInt:
            line += std::to_string(static_cast<uint32_t>(GetInt(m)));
            break;
        case kDouble:
            if (GetDouble(m) != DBL_MAX) {
                snprintf(value, sizeof value, "%f,", GetDouble(m));
                line += value;
            }
            break;
        }
        if (i + 1 < members.size()) {
            line += ",";
        }
    }
    return line + "]";
}

std::string Dump(const CFieldDescribe& d, const void* record) {
    char* text = nullptr;
    size_t size = 0;
    FILE* fp = open_memstream(&text, &size);
    d.DumpToFile(record, "label", fp);
    fclose(fp);
    std::string line(text, size);
    free(text);
    return line;
}

template <class T>
void CheckWire(const char* className, unsigned wireSize) {
    const CFieldDescribe& d = FtdDescribe<T>();
    T in;
    const std::vector<TMember> members = MembersOf(in);
    Fill(members);

    const Bytes expected = ExpectedWire(members);
    ASSERT_EQ(expected.size(), wireSize);
    ASSERT_EQ(d.GetStreamSize(), wireSize);
    Bytes wire(wireSize);
    d.StructToStream(&in, reinterpret_cast<char*>(wire.data()), false);
    size_t offset = 0;
    for (const TMember& m : members) {
        // A zero member would hide a misplaced one.
        ASSERT_NE(Bytes(expected.begin() + offset, expected.begin() + offset + m.size),
                  Bytes(m.size, 0))
            << m.name;
        EXPECT_EQ(Bytes(wire.begin() + offset, wire.begin() + offset + m.size),
                  Bytes(expected.begin() + offset, expected.begin() + offset + m.size))
            << className << "." << m.name << " at wire offset " << offset;
        offset += m.size;
    }

    T out;
    d.StreamToStruct(&out, reinterpret_cast<const char*>(wire.data()), false);
    const std::vector<TMember> decoded = MembersOf(out);
    ASSERT_EQ(decoded.size(), members.size());
    for (size_t i = 0; i < members.size(); i++) {
        const TMember& want = members[i];
        const TMember& got = decoded[i];
        switch (want.kind) {
        case kText:
        case kChar:
            EXPECT_EQ(std::string(got.at, got.size), std::string(want.at, want.size))
                << className << "." << want.name;
            break;
        case kInt:
            EXPECT_EQ(GetInt(got), GetInt(want)) << className << "." << want.name;
            break;
        case kDouble:
            EXPECT_EQ(GetDouble(got), GetDouble(want)) << className << "." << want.name;
            break;
        }
    }
}

template <class T>
void CheckDump(const char* className, unsigned) {
    const CFieldDescribe& d = FtdDescribe<T>();
    T record;
    const std::vector<TMember> members = MembersOf(record);
    Fill(members);
    const std::string line = Dump(d, &record);
    EXPECT_EQ(line, ExpectedDump(className, members));
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // Every name in order, each directly followed by its comma.
    size_t at = 0;
    for (const TMember& m : members) {
        at = line.find("," + std::string(m.name) + ",", at);
        ASSERT_NE(at, std::string::npos) << className << "." << m.name << " in " << line;
        at += strlen(m.name) + 1;
    }

    // No value at all: doubles at the largest double and characters at zero print nothing.
    bool empty = false;
    for (const TMember& m : members) {
        if (m.kind == kDouble) {
            const double none = DBL_MAX;
            memcpy(m.at, &none, 8);
            empty = true;
        } else if (m.kind == kChar) {
            *m.at = 0;
            empty = true;
        }
    }
    if (empty) {
        EXPECT_EQ(Dump(d, &record), ExpectedDump(className, members));
    }
}

struct TRecordCase {
    const char* name;
    unsigned wireSize;
    void (*checkWire)(const char*, unsigned);
    void (*checkDump)(const char*, unsigned);
};

#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    {#recordName, wireSize, &CheckWire<recordName>, &CheckDump<recordName>},
const TRecordCase kCases[] = {
#include "KorvFtdcRecords.def"
};
#undef KORV_RECORD

TEST(RecordWire, EveryMemberLandsAtItsOffsetAndComesBack) {
    ASSERT_EQ(sizeof kCases / sizeof kCases[0], 91u);
    for (const TRecordCase& c : kCases) {
        SCOPED_TRACE(c.name);
        c.checkWire(c.name, c.wireSize);
    }
}

TEST(RecordWire, EveryDumpLineListsEachMemberWithItsValue) {
    for (const TRecordCase& c : kCases) {
        SCOPED_TRACE(c.name);
        c.checkDump(c.name, c.wireSize);
    }
}

} // namespace
