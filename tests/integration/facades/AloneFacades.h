// What the programs that run a trading and a market-data facade on their own (linked with the
// libraries only) share: the login record, a bounded wait for a count, and callback objects that
// log in as soon as their front is connected.
#pragma once

#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace korv_alone {

inline CFTDKorvReqUserLoginField Login(const char* user) {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, user);
    std::strcpy(login.Password, "p1");
    return login;
}

// One line of the program's report, on its own descriptor.
inline void Report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
}

// Whether value reached at least want by end. These programs have no event of their own to sleep
// on, so they look every few milliseconds.
inline bool WaitUntil(const std::atomic<int>& value, int want,
                      std::chrono::steady_clock::time_point end) {
    while (value.load() < want) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A facade's callbacks that log in as user once connected and note the answer and the first
// answer of an order.
template <class TApi, class TSpi>
class CLoggingIn : public TSpi {
public:
    explicit CLoggingIn(const char* user) : m_user(user) {}
    TApi* api = nullptr;
    std::atomic<int> loggedIn{0};

    void OnFrontConnected() override {
        CFTDKorvReqUserLoginField login = Login(m_user);
        api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* info, int,
                        bool) override {
        loggedIn = info == nullptr || info->ErrorID == 0 ? 1 : 0;
    }

private:
    const char* m_user;
};

class CTraderLoggingIn : public CLoggingIn<CKorvFtdcTraderApi, CKorvFtdcTraderSpi> {
public:
    CTraderLoggingIn() : CLoggingIn("u1") {}
    std::atomic<int> answered{0};

    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        answered = 1;
    }
};

class CMduserLoggingIn : public CLoggingIn<CKorvFtdcMduserApi, CKorvFtdcMduserSpi> {
public:
    CMduserLoggingIn() : CLoggingIn("md") {}
};

} // namespace korv_alone
