// Trading facades logged in to the loopback test front, for what their sessions hold: each counts
// its callbacks, and orders go out in windows that wait for all their answers.
#pragma once

#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontProcess.h"
#include "support/WireDecoder.h"
#include "support/WireRecords.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korv_test {

class CTraderSession : public CKorvFtdcTraderSpi {
public:
    // Login answers with limits that windows of many orders never meet, for the logins to come.
    static bool RaiseOrderLimits(CFrontProcess& front) {
        TBytes answer = CRecordWriter()
                            .Text("20240105", 9)
                            .Text("u1", 16)
                            .Char('1')
                            .Text("09:15:00", 9)
                            .Text("front", 61)
                            .Text("20240105", 9)
                            .Int(1)
                            .Int(0)
                            .Int(0)
                            .Int(0)
                            .Int(1000000) // MaxOrderPerSecond
                            .Int(1000000) // MaxUnFinishedOrder
                            .Int(0)
                            .Int(0)
                            .Bytes();
        std::string hex = HexDump(answer);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        return front.Command("reply 0x5010 0x3012 " + hex);
    }

    CTraderSession(const std::string& flowPath, std::string address, bool withQueryFront)
        : m_withQueryFront(withQueryFront),
          m_api(CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str())) {
        m_api->RegisterSpi(this);
        m_api->RegisterFront(&address[0]);
        if (withQueryFront) {
            m_api->RegisterQryFront(&address[0]);
        }
        m_api->Init();
    }
    ~CTraderSession() { m_api->Release(); }
    CTraderSession(const CTraderSession&) = delete;
    CTraderSession& operator=(const CTraderSession&) = delete;

    // Connects and logs in, the query connection too when there is one.
    bool LogIn() {
        if (!m_events.Wait("connected") ||
            (m_withQueryFront && !m_events.Wait("query connected"))) {
            return false;
        }
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        return m_api->ReqUserLogin(&login, 1) == 0 && m_events.Wait("login") &&
               (!m_withQueryFront || m_events.Wait("query login"));
    }

    // Sends count orders and waits for all their answers.
    bool SendWindow(int count) {
        const int before = m_events.Count("order");
        CFTDKorvReqOrderInsertField order;
        std::strcpy(order.StockCode, "10000001");
        order.Volume = 1;
        for (int i = 0; i < count; ++i) {
            if (m_api->ReqOrderInsert(&order, ++m_requestId) != 0) {
                return false;
            }
        }
        return m_events.Wait("order", before + count, 60000);
    }

    void OnFrontConnected() override { m_events.Note("connected"); }
    void OnQryFrontConnected() override { m_events.Note("query connected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        m_events.Note("login");
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        m_events.Note("query login");
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        m_events.Note("order");
    }

private:
    bool m_withQueryFront;
    CKorvFtdcTraderApi* m_api;
    CEventWaiter m_events;
    int m_requestId = 0;
};

} // namespace korv_test
