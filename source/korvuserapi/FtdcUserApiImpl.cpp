// The plain request senders, expanded from the request list onto one road.
#include "korvuserapi/FtdcUserApiImplSend.h"

// Each entry of the request list becomes a method that hands its record to SendRequest; Logged
// chooses between the method's own name as the log name and null, which writes no log line.
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged)                                            \
    int CFtdcUserApiImpl::Name(Record* pRecord, int nRequestID) {                                  \
        return SendRequest<Record>(pRecord, nRequestID, (Tid), (Topic), (Logged) ? #Name : nullptr); \
    }
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST

// Takes the same road as the listed requests, on the trading topic, and always writes its log
// line.
int CFtdcUserApiImpl::ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField* pDSOfflineInfo,
                                       int nRequestID) {
    return SendRequest(pDSOfflineInfo, nRequestID, 0x6007, korv_send::kTradingTopic,
                       "ReqDSOfflineInfo");
}
