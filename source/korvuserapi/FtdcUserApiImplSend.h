// The common road of every request of the derived engine: the request package filled with one
// record under the request mutex, placed on its dialog flow and written to the request log.
#pragma once

#include "ftdfield/FtdData.h"
#include "korvuserapi/FtdcUserApiImpl.h"
#include "korvuserapi/RequestLog.h"

namespace korv_send {
constexpr char kChainContinued = 'C';
constexpr char kChainLast = 'L';
constexpr int kTradingTopic = 1;
} // namespace korv_send

template <class T>
inline bool CFtdcUserApiImpl::AddRecord(const T& record) {
    return AppendRecord(FtdDescribe<T>(), &record);
}

template <class T>
inline void CFtdcUserApiImpl::LogRequest(const char* name, int result, const T& record) {
    CRequestLog::WriteLine(m_requestLog, ReactorSeconds(), name, result, record);
}

template <class T>
inline int CFtdcUserApiImpl::SendRequest(const T* pRecord, int nRequestID, uint32_t tid,
                                         int topic, const char* logName) {
    // Nothing to copy: refused like a request the flow does not take.
    if (pRecord == nullptr) {
        return -1;
    }
    varno_nkt::CLockGuard guard(m_reqMutex);
    m_reqPackage.PreparePackage(tid, korv_send::kChainLast);
    m_reqPackage.SetRequestID(nRequestID);
    // The caller's memory is read once; the encoder works on our copy.
    const T record = *pRecord;
    AddRecord(record);
    const int result =
        topic == korv_send::kTradingTopic ? RequestToDialogFlow() : RequestToQryDialogFlow();
    if (logName != nullptr) {
        LogRequest(logName, result, record);
    }
    return result;
}
