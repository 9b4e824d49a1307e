/*
 * Defines one engine for the whole process: it refuses each request with -1, reports an empty
 * trading day, returns 0 from Join, and ignores every registration, subscription and lifecycle
 * call.
 */
#include "korvuserapi/StoppedEngine.h"

namespace {

class CStoppedEngine final : public CKorvFtdcUserApi {
public:
    void Release() override {}
    void Init(int) override {}
    int Join() override { return 0; }
    const char* GetTradingDay() override { return ""; }
    void RegisterFront(char*) override {}
    void RegisterQryFront(char*) override {}
    void RegisterNameServer(char*) override {}
    void RegisterSpi(CKorvFtdcUserSpi*) override {}
    void SubscribeTopic(int, int) override {}
    void SubscribePrivateTopic(int) override {}
    void SubscribePublicTopic(int) override {}
    void SubscribeUserTopic(int) override {}
    void SubscribeForQuoteTopic(int) override {}
    int SubMarketData(char*[], int, int) override { return -1; }
    int UnSubMarketData(char*[], int, int) override { return -1; }
    void SetHeartbeatTimeout(unsigned int) override {}
    int OpenRequestLog(const char*) override { return -1; }
    int OpenResponseLog(const char*) override { return -1; }
    int ReqUserLogin(CFTDKorvReqUserLoginField*, int) override { return -1; }
    int ReqQueryUserLogin(CFTDKorvReqUserLoginField*, int) override { return -1; }
    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField*,
                                CFTDKorvDSProxyUserCertInField*, CFTDKorvDSProxyUserCertOutField*,
                                int) override {
        return -1;
    }
// Each entry of UserApiRequests.def becomes an override that returns -1 without reading its
// record, so the set of requests here follows that file.
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged) \
    int Name(Record*, int) override { return -1; }
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST
    int ReqDSUserCertification(CFTDKorvDSUserInfoField*, int) override { return -1; }
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField*, int) override { return -1; }
    int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField*, int) override { return -1; }
};

} // namespace

CKorvFtdcUserApi* StoppedEngine() {
    // The function-local static is built once, thread-safely, on the first call. The object sits
    // behind a pointer and is never deleted, so no static destructor at exit can free it while
    // shells still call it.
    static CStoppedEngine* const engine = new CStoppedEngine;
    return engine;
}
