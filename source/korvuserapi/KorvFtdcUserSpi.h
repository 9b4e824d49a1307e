// The engine's callback interface: each facade implements it and the engine calls it on its
// reactor thread for connection events and for every response or return it decodes.
#pragma once

#include "KorvFtdcRecords.h"

class CKorvFtdcUserSpi {
public:
    virtual void OnFrontConnected() {}
    virtual void OnQryFrontConnected() {}
    virtual void OnFrontDisconnected(int /*nReason*/) {}
    virtual void OnQryFrontDisconnected(int /*nReason*/) {}
    virtual void OnHeartBeatWarning(int /*nTimeLapse*/) {}
    virtual void OnPackageStart(int /*nTopicID*/, int /*nSequenceNo*/) {}
    virtual void OnPackageEnd(int /*nTopicID*/, int /*nSequenceNo*/) {}

#define KORV_SPI_RSP(Name, Record, Tid) \
    virtual void Name(Record*, CFTDKorvRspInfoField*, int /*nRequestID*/, bool /*bIsLast*/) {}
#define KORV_SPI_RTN(Name, Record, Tid) virtual void Name(Record*) {}
#define KORV_SPI_ERRRTN(Name, Record, Tid) virtual void Name(Record*, CFTDKorvRspInfoField*) {}
#define KORV_SPI_INFO(Name, Tid) \
    virtual void Name(CFTDKorvRspInfoField*, int /*nRequestID*/, bool /*bIsLast*/) {}
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO

protected:
    // Never deleted through this interface.
    ~CKorvFtdcUserSpi() = default;
};
