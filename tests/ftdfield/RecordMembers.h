// Helpers shared by the record wire tests: a record's members as its definition list declares
// them, distinct values for them, the wire form written from the member list alone, and the
// encode-decode round trip through a description checked member by member.
#pragma once

#include "flow/FieldDescribe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace record_test {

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

inline int32_t GetInt(const TMember& m) {
    int32_t v;
    memcpy(&v, m.at, 4);
    return v;
}
inline double GetDouble(const TMember& m) {
    double v;
    memcpy(&v, m.at, 8);
    return v;
}

// Distinct values from the member's index: the first integer of a record is negative and the
// signs alternate from there, doubles likewise; every double has a full mantissa.
inline void Fill(const std::vector<TMember>& members) {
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

inline void PutBigEndian(Bytes& wire, size_t offset, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; i++) {
        wire[offset + i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    }
}

// The wire form written from the member list alone: back to back, numbers big-endian.
inline Bytes ExpectedWire(const std::vector<TMember>& members) {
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

inline Bytes Encode(const varno_nkt::CFieldDescribe& d, const void* record) {
    Bytes wire(d.GetStreamSize());
    d.StructToStream(record, reinterpret_cast<char*>(wire.data()), false);
    return wire;
}

// The record's one-line text dump, as the logs write it.
inline std::string Dump(const varno_nkt::CFieldDescribe& d, const void* record) {
    char* text = nullptr;
    size_t size = 0;
    FILE* fp = open_memstream(&text, &size);
    d.DumpToFile(record, "", fp);
    fclose(fp);
    std::string line(text, size);
    free(text);
    return line;
}

// Encodes the filled record in (members: its members), checks every member's bytes at its wire
// offset, decodes into the cleared record out (decoded: its members), compares member by member
// and encodes out again to the same bytes.
inline void CheckRoundTrip(const varno_nkt::CFieldDescribe& d, const char* className,
                           unsigned wireSize, const void* in, const std::vector<TMember>& members,
                           void* out, const std::vector<TMember>& decoded) {
    const Bytes expected = ExpectedWire(members);
    ASSERT_EQ(expected.size(), wireSize);
    ASSERT_EQ(d.GetStreamSize(), wireSize);
    const Bytes wire = Encode(d, in);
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

    d.StreamToStruct(out, reinterpret_cast<const char*>(wire.data()), false);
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
    EXPECT_EQ(Encode(d, out), wire) << className << " encoded again";
}

} // namespace record_test
