// The response dispatcher and its handlers, one body per callback shape.
#include "korvuserapi/FtdcUserApiImpl.h"

#include "ftdfield/FtdData.h"

#include <cstring>

using varno_nkt::CFieldIterator;
using varno_nkt::CFTDCPackage;

namespace {

// Turns a received package into application callbacks through a table built on first use. Each row
// ties a TID to a handler template instantiated for its record type and callback, and a slot index
// over three TID ranges finds the row in one lookup. DispatchPackage returns 0 only for an absent
// package or header or once Release has begun, and 1 otherwise, including for TIDs without a row.
// The handlers share Records, which walks the field records, and DecodeInfo, which takes the
// response information. Two TIDs go to engine methods: the dissemination notice and the
// certification answer.
constexpr uint32_t kTidDissemination = 0x5002;
constexpr uint32_t kTidCertification = 0x6002;

// The TIDs cluster in three ranges; a slot per TID of each keeps the lookup one index.
struct TTidRange {
    uint32_t first;
    uint32_t last;
};
// Slots follow range by range: the first range fills slots 0 to 200, the second 201 to 225 and the
// third 226 to 234, so kSlotCount is 201 + 25 + 9 = 235.
constexpr TTidRange kTidRanges[] = {{0x5000, 0x50c8}, {0x5100, 0x5118}, {0x6000, 0x6008}};
constexpr int kSlotCount = (0x50c8 - 0x5000 + 1) + (0x5118 - 0x5100 + 1) + (0x6008 - 0x6000 + 1);

// Example: 0x5101 misses the first range, base becomes 201, and the slot is 201 + 1 = 202; a TID
// outside every range gives -1.
int SlotOf(uint32_t tid) {
    int base = 0;
    for (const TTidRange& range : kTidRanges) {
        if (tid >= range.first && tid <= range.last) {
            return base + static_cast<int>(tid - range.first);
        }
        base += static_cast<int>(range.last - range.first + 1);
    }
    return -1;
}

// The package's field records: from behind the header to its tail, or none when the window is
// shorter than the header.
CFieldIterator Records(CFTDCPackage& package, const varno_nkt::CFieldDescribe& describe) {
    const int offset = package.GetFieldOffset();
    // A package without a buffer, or whose header offset lies past its length, yields an empty
    // iterator, so every handler loop runs zero times.
    if (package.Address() == nullptr || offset < 0 || package.Length() < offset) {
        return CFieldIterator(nullptr, nullptr, &describe, package.IsRawRecord());
    }
    return CFieldIterator(package.Address() + offset, package.GetTail(), &describe,
                          package.IsRawRecord());
}

// The first response information of the package into info; null when there is none.
CFTDKorvRspInfoField* DecodeInfo(CFTDCPackage& package, CFTDKorvRspInfoField& info) {
    // Reset first so that nothing of an earlier package remains; the returned pointer, not the
    // record, tells whether information was found.
    info = CFTDKorvRspInfoField();
    CFieldIterator it = Records(package, FtdDescribe<CFTDKorvRspInfoField>());
    return it.Retrieve(&info) > 0 ? &info : nullptr;
}

// Keeps the low 16 bits for the package start and end callbacks: 0x10001 gives 1 and -1 gives
// 65535.
int Topic16(int topic) { return static_cast<int>(static_cast<uint16_t>(topic)); }

} // namespace

int CFtdcUserApiImpl::DispatchPackage(CFTDCPackage* pPackage, int nTopic) {
    // From the start of Release on no callback starts.
    if (pPackage == nullptr || pPackage->GetHeader() == nullptr || IsReleasing()) {
        return 0;
    }
    const TDispatchRow* row = FindRow(pPackage->GetTransactionId());
    if (row != nullptr) {
        row->handler(*this, *pPackage, nTopic, row->name);
    }
    // 1 even without a row: a TID that has no callback counts as taken.
    return 1;
}

const CFtdcUserApiImpl::TDispatchRow* CFtdcUserApiImpl::FindRow(uint32_t tid) {
    // Function-local statics, initialised once by the language's rules even when two threads
    // dispatch at the same time.
    static const TDispatchRow kRows[] = {
#define KORV_SPI_RSP(Name, Record, Tid) {Tid, &HandleRsp<Record, &CKorvFtdcUserSpi::Name>, #Name},
#define KORV_SPI_RTN(Name, Record, Tid) {Tid, &HandleRtn<Record, &CKorvFtdcUserSpi::Name>, #Name},
#define KORV_SPI_ERRRTN(Name, Record, Tid) \
    {Tid, &HandleErrRtn<Record, &CKorvFtdcUserSpi::Name>, #Name},
#define KORV_SPI_INFO(Name, Tid) {Tid, &HandleInfo<&CKorvFtdcUserSpi::Name>, #Name},
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO
        // Delegated: these rows come last and take the place of any row above for their TID.
        {kTidDissemination, &HandleDissemination, nullptr},
        {kTidCertification, &HandleCertification, "OnRspDSUserCertification"},
    };
    struct TSlots {
        TSlots() {
            memset(index, 0, sizeof(index));
            // Rows are entered in table order, so a later row for the same TID overwrites the slot
            // of an earlier one, which is how the two delegated rows take over; a row whose TID
            // lies outside the ranges gets no slot and is never found.
            for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); i++) {
                const int slot = SlotOf(kRows[i].tid);
                if (slot >= 0) {
                    index[slot] = static_cast<uint8_t>(i + 1);
                }
            }
        }
        uint8_t index[kSlotCount];  // row number + 1, 0 for a TID without handler
    };
    // The slot holds row number + 1 in a uint8_t, with 0 kept for no handler, so the table must
    // stay below 255 rows.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) < 255, "row numbers must fit the slot index");
    static const TSlots slots;
    const int slot = SlotOf(tid);
    if (slot < 0 || slots.index[slot] == 0) {
        return nullptr;
    }
    return &kRows[slots.index[slot] - 1];
}

template <class R, void (CKorvFtdcUserSpi::*Callback)(R*, CFTDKorvRspInfoField*, int, bool)>
void CFtdcUserApiImpl::HandleRsp(CFtdcUserApiImpl& api, CFTDCPackage& package, int /*topic*/,
                                 const char* name) {
    CFTDKorvRspInfoField infoRecord;
    CFTDKorvRspInfoField* info = DecodeInfo(package, infoRecord);
    const int requestId = package.GetRequestID();
    const bool lastPackage = package.GetChain() == 'L';
    R record;
    bool called = false;
    CFieldIterator it = Records(package, FtdDescribe<R>());
    // Next runs before the callback so that the last flag can see whether records remain: three
    // records in an 'L' package give false, false, true, and in a continued package all three are
    // false.
    while (it.GetCurrent() != nullptr) {
        it.Retrieve(&record);
        it.Next();
        if (CKorvFtdcUserSpi* spi = api.Spi()) {
            (spi->*Callback)(&record, info, requestId, lastPackage && it.GetCurrent() == nullptr);
            called = true;
        }
        // The log line follows the callback and is written even when no SPI is registered.
        api.m_responseLog.WriteLine(api.ReactorSeconds(), name, true, info, record);
    }
    // When no record was delivered the application still gets one callback with a null record,
    // marked last whatever the chain mark, so the request ends.
    if (!called) {
        if (CKorvFtdcUserSpi* spi = api.Spi()) {
            (spi->*Callback)(nullptr, info, requestId, true);
        }
    }
}

template <class R, void (CKorvFtdcUserSpi::*Callback)(R*, CFTDKorvRspInfoField*)>
void CFtdcUserApiImpl::HandleErrRtn(CFtdcUserApiImpl& api, CFTDCPackage& package, int topic,
                                    const char* name) {
    // Return-with-error packages are bracketed by OnPackageStart and OnPackageEnd with the 16-bit
    // topic and the package's sequence number.
    const int sequenceNo = static_cast<int>(package.GetSequenceNo());
    if (CKorvFtdcUserSpi* spi = api.Spi()) {
        spi->OnPackageStart(Topic16(topic), sequenceNo);
    }
    CFTDKorvRspInfoField infoRecord;
    CFTDKorvRspInfoField* info = DecodeInfo(package, infoRecord);
    R record;
    bool called = false;
    CFieldIterator it = Records(package, FtdDescribe<R>());
    while (it.GetCurrent() != nullptr) {
        it.Retrieve(&record);
        it.Next();
        // Unlike in HandleRsp, the log line comes before the callback.
        api.m_responseLog.WriteLine(api.ReactorSeconds(), name, true, info, record);
        if (CKorvFtdcUserSpi* spi = api.Spi()) {
            (spi->*Callback)(&record, info);
            called = true;
        }
    }
    if (CKorvFtdcUserSpi* spi = api.Spi()) {
        if (!called) {
            (spi->*Callback)(nullptr, info);
        }
        spi->OnPackageEnd(Topic16(topic), sequenceNo);
    }
}

template <class R, void (CKorvFtdcUserSpi::*Callback)(R*)>
void CFtdcUserApiImpl::HandleRtn(CFtdcUserApiImpl& api, CFTDCPackage& package, int topic,
                                 const char* name) {
    const int sequenceNo = static_cast<int>(package.GetSequenceNo());
    if (CKorvFtdcUserSpi* spi = api.Spi()) {
        spi->OnPackageStart(Topic16(topic), sequenceNo);
    }
    // An empty package gives only the start and end callbacks, with no null-record call; each
    // record is logged without response information.
    R record;
    CFieldIterator it = Records(package, FtdDescribe<R>());
    while (it.GetCurrent() != nullptr) {
        it.Retrieve(&record);
        api.m_responseLog.WriteLine(api.ReactorSeconds(), name, false, nullptr, record);
        if (CKorvFtdcUserSpi* spi = api.Spi()) {
            (spi->*Callback)(&record);
        }
        it.Next();
    }
    if (CKorvFtdcUserSpi* spi = api.Spi()) {
        spi->OnPackageEnd(Topic16(topic), sequenceNo);
    }
}

template <void (CKorvFtdcUserSpi::*Callback)(CFTDKorvRspInfoField*, int, bool)>
void CFtdcUserApiImpl::HandleInfo(CFtdcUserApiImpl& api, CFTDCPackage& package, int /*topic*/,
                                  const char* /*name*/) {
    // Only the response information is decoded, any other record is ignored, and the call is
    // always marked last.
    CFTDKorvRspInfoField infoRecord;
    CFTDKorvRspInfoField* info = DecodeInfo(package, infoRecord);
    if (CKorvFtdcUserSpi* spi = api.Spi()) {
        (spi->*Callback)(info, package.GetRequestID(), true);
    }
}

void CFtdcUserApiImpl::HandleDissemination(CFtdcUserApiImpl& api, CFTDCPackage& package,
                                           int /*topic*/, const char* /*name*/) {
    // The notice sets received counts through the engine; nothing is called on the SPI here.
    api.OnDissemination(&package);
}

void CFtdcUserApiImpl::HandleCertification(CFtdcUserApiImpl& api, CFTDCPackage& package,
                                           int /*topic*/, const char* /*name*/) {
    // The answer needs the piece reassembly of OnRspDSUserCertification, so it does not go through
    // HandleRsp.
    api.OnRspDSUserCertification(&package);
}
