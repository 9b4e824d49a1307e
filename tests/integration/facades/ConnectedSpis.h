// Callback objects of either library that note when the facade's connections are made.
#pragma once

#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

namespace korv_test {

class CTraderConnectedSpi : public CKorvFtdcTraderSpi {
public:
    CEventWaiter events;
    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnQryFrontConnected() override { events.Note("OnQryFrontConnected"); }
    bool WaitConnected() {
        return events.Wait("OnFrontConnected") && events.Wait("OnQryFrontConnected");
    }
};

class CMduserConnectedSpi : public CKorvFtdcMduserSpi {
public:
    CEventWaiter events;
    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    bool WaitConnected() { return events.Wait("OnFrontConnected"); }
};

} // namespace korv_test
