/*
 * Builds the FTD dictionary by expanding the record list KorvFtdcRecords.def three times: into an
 * encoder per record, into a decoder per record, and, through RecordDescribes.h, into a
 * description built at load priority 150. Encoders and decoders walk the members in list order,
 * with ints and doubles in big-endian byte order and text arrays copied whole. Each description's
 * callback attaches its codec pair and registers the description under its FieldID, and a
 * duplicate FieldID stops the process.
 */
#include "ftdfield/FtdData.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "flow/BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using varno_nkt::CFieldDescribe;

void RegisterFtdField(CFieldDescribe* describe) {
    varno_nkt::CFieldDescribeMap* registry = varno_nkt::GetFtdFieldRegistry();
    unsigned long fieldId = describe->GetFieldID();
    // The test comes before the insert, so the registry never holds two descriptions of one
    // FieldID. The printed line names the FTD registry and the ID.
    if (registry->Find(fieldId) != nullptr) {
        varno_nkt::PrintLine(varno_nkt::text::kDuplicateFieldId, varno_nkt::text::kFtdRegistryType,
                             static_cast<unsigned int>(fieldId));
        NKT_EMERGENCY_EXIT(varno_nkt::text::kDuplicateFieldIdExit);
    }
    registry->Insert(fieldId, describe);
}

namespace {

void PutDouble(char* p, double v) {
    // The double's bit pattern goes out most significant byte first, so on IEEE platforms 1.0
    // becomes 3F F0 followed by six zero bytes. memcpy moves the bits without aliasing the two
    // types.
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    varno_nkt::StoreBigEndian(p, bits);
}

double GetDouble(const char* p) {
    // Reads back the eight bytes PutDouble wrote, so a value round-trips bit for bit.
    uint64_t bits = varno_nkt::LoadBigEndian<uint64_t>(p);
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// One encoder and one decoder per record, in member order with the wire offsets folded to
// constants; a single character is data, any longer array text that gets its terminator.
#define KORV_TEXT(name, size)                                                                      \
    memcpy(p, r.name, sizeof r.name);                                                              \
    p += sizeof r.name;
#define KORV_CHAR(name) *p++ = r.name;
// Negative ints go out as two's complement through the unsigned cast: -1 becomes FF FF FF FF.
#define KORV_INT(name)                                                                             \
    varno_nkt::StoreBigEndian(p, static_cast<uint32_t>(r.name));                                   \
    p += 4;
#define KORV_DOUBLE(name)                                                                          \
    PutDouble(p, r.name);                                                                          \
    p += 8;
// p advances by each member's size, so a member's offset is the sum of the sizes before it, and
// the stream needs room for all members. The void cast marks p as used even when a record expands
// to no members.
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    void Encode##recordName(const void* record, char* stream) {                                    \
        const recordName& r = *static_cast<const recordName*>(record);                             \
        char* p = stream;                                                                          \
        __VA_ARGS__                                                                                \
        static_cast<void>(p);                                                                      \
    }
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

// The last byte is overwritten with a terminator, so a decoded text holds at most size - 1
// characters even when the stream filled every byte.
#define KORV_TEXT(name, size)                                                                      \
    memcpy(r.name, p, sizeof r.name);                                                              \
    if (sizeof r.name > 1) {                                                                       \
        r.name[sizeof r.name - 1] = '\0';                                                          \
    }                                                                                              \
    p += sizeof r.name;
#define KORV_CHAR(name) r.name = *p++;
// Reverses the encoder's unsigned cast.
#define KORV_INT(name)                                                                             \
    r.name = static_cast<int>(varno_nkt::LoadBigEndian<uint32_t>(p));                              \
    p += 4;
#define KORV_DOUBLE(name)                                                                          \
    r.name = GetDouble(p);                                                                         \
    p += 8;
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    void Decode##recordName(void* record, const char* stream) {                                    \
        recordName& r = *static_cast<recordName*>(record);                                         \
        const char* p = stream;                                                                    \
        __VA_ARGS__                                                                                \
        static_cast<void>(p);                                                                      \
    }
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

} // namespace

// One description and one describe callback per record, in the order of the definition list.
// Priority 150 builds them before the framework's load-time statics (200) and everything else.
#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#define KORV_DESCRIBE_TYPE(recordName) recordName
#define KORV_DESCRIBE_PRIORITY 150
// The codec is attached before registration, so a description enters the registry with its encoder
// and decoder already set.
#define KORV_DESCRIBE_DONE(recordName, describe)                                                   \
    describe.SetCodec(Encode##recordName, Decode##recordName);                                     \
    RegisterFtdField(&describe);
// Defines the FtdDescribe<T>() specializations that FtdData.h declares.
#define KORV_DESCRIBE_ACCESSOR FtdDescribe
#include "ftdfield/RecordDescribes.h"
