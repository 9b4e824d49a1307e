#include "korvuserapi/FtdcUserSubscriber.h"

#include "flow/Flow.h"
#include "ftdprotocol/FTDCPackage.h"
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "platform/Clock.h"

using varno_nkt::CLockGuard;

bool CFtdcUserSubscriber::IsDialogTopic(uint16_t topic) { return topic == 1 || topic == 4; }

CFtdcUserSubscriber::CFtdcUserSubscriber(CFtdcUserApiImplBase* engine,
                                         varno_nkt::CFlow* counterFlow, uint16_t topic,
                                         bool marketData)
    : m_pCounterFlow(counterFlow), m_nTopic(topic), m_nReceivedCount(0), m_nCommPhaseNo(0),
      m_pEngine(engine), m_nResumeType(1), m_nWindow(0), m_nPerSecond(0), m_nExpiry(0),
      m_nSecondCount(0), m_nCurrentSecond(0), m_nSecondStartMicros(0), m_nUndelivered(0) {
    if (topic == 1) {
        m_nWindow = marketData ? UNLIMITED : TRADE_WINDOW;
        m_nPerSecond = marketData ? UNLIMITED : TRADE_PER_SECOND;
    } else if (topic == 4) {
        m_nWindow = marketData ? UNLIMITED : QUERY_WINDOW;
        m_nPerSecond = marketData ? UNLIMITED : QUERY_PER_SECOND;
        m_nExpiry = QUERY_EXPIRY_SECONDS;
    }
    if (IsDialogTopic(topic)) {
        Clear();
    }
}

CFtdcUserSubscriber::~CFtdcUserSubscriber() = default;

time_t CFtdcUserSubscriber::NowSeconds() {
    return static_cast<time_t>(varno_nkt::CClock::MonotonicMicroseconds() / 1000000);
}

void CFtdcUserSubscriber::SetCommPhaseNo(uint16_t commPhaseNo) {
    if (m_pCounterFlow != nullptr) {
        m_pCounterFlow->SetCommPhaseNo(static_cast<int16_t>(commPhaseNo));
    }
    if (commPhaseNo != m_nCommPhaseNo) {
        m_nCommPhaseNo = commPhaseNo;
        m_nReceivedCount.store(0, std::memory_order_relaxed);
    }
}

int CFtdcUserSubscriber::GetReceivedCount() {
    const int undelivered = m_nUndelivered.load(std::memory_order_relaxed);
    if (m_pCounterFlow != nullptr) {
        return m_pCounterFlow->GetCount() + undelivered;
    }
    return m_nReceivedCount.load(std::memory_order_relaxed) + undelivered;
}

int CFtdcUserSubscriber::CheckFlowControl() {
    if (!IsDialogTopic(m_nTopic)) {
        return 0;
    }
    CLockGuard guard(m_mutex);
    const time_t now = NowSeconds();
    if (m_unanswered.size() >= static_cast<size_t>(GetWindow() > 0 ? GetWindow() : 0)) {
        if (m_nTopic == 1 || m_unanswered.empty()) {
            return -2;
        }
        const time_t age = now - m_unanswered.front();
        if (age <= m_nExpiry || age < 0) {
            return -2;
        }
        // Only the one oldest entry is given up, however many are old.
        m_unanswered.pop_front();
    }
    const time_t wallSecond = varno_nkt::CClock::WallSeconds();
    const int64_t monotonic = varno_nkt::CClock::MonotonicMicroseconds();
    const int64_t counted = monotonic - m_nSecondStartMicros;
    if (wallSecond == m_nCurrentSecond && counted >= 0 && counted < 1000000) {
        if (m_nSecondCount >= GetPerSecond()) {
            return -3;
        }
        ++m_nSecondCount;
    } else {
        m_nSecondCount = 1;
        m_nCurrentSecond = wallSecond;
        m_nSecondStartMicros = monotonic;
    }
    m_unanswered.push_back(now);
    return 0;
}

void CFtdcUserSubscriber::Clear() {
    CLockGuard guard(m_mutex);
    m_unanswered.clear();
    m_nSecondCount = 0;
    m_nCurrentSecond = 0;
    m_nSecondStartMicros = 0;
}

int CFtdcUserSubscriber::GetUnansweredCount() {
    CLockGuard guard(m_mutex);
    return static_cast<int>(m_unanswered.size());
}

void CFtdcUserSubscriber::HandleMessage(varno_nkt::CFTDCPackage* package) {
    if (IsDialogTopic(m_nTopic) && package->GetChain() == 'L') {
        CLockGuard guard(m_mutex);
        if (!m_unanswered.empty()) {
            m_unanswered.pop_front();
        }
    }
    // No lock held here: callbacks may send requests, which take this subscriber's mutex.
    if (m_pEngine->DispatchPackage(package, m_nTopic) == 0) {
        // Not delivered, and so not in the counter file: a resumed session receives it again.
        // This session still counts it, or the next package would seem a gap.
        m_nUndelivered.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // In the file before the next package's callbacks begin: a process that ends inside them
    // receives again only the package it was in.
    if (m_pCounterFlow != nullptr) {
        m_pCounterFlow->Append(package->Address(), package->Length());
        // The count is only of use with the day it belongs to.
        m_pEngine->SaveResumeIfDue();
    }
    m_nReceivedCount.fetch_add(1, std::memory_order_relaxed);
}
