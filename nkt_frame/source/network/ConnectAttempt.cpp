#include "network/ConnectAttempt.h"

#include "network/Channel.h"
#include "platform/Socket.h"

#include <chrono>

namespace varno_nkt {

CConnectAttempt::CConnectAttempt(CChannel* channel, const char* lastError,
                                 const TConnectFailure& failure)
    : m_bFinished(true), m_channel(channel), m_lastError(lastError), m_failure(failure) {}

CConnectAttempt::~CConnectAttempt() {
    if (m_channel != nullptr) {
        m_channel->Disconnect();
        delete m_channel;
    }
}

void CConnectAttempt::GiveUp() {
    if (!m_bFinished) {
        OnTimeOut();
        m_bFinished = true;
    }
}

void CConnectAttempt::Abandon() {
    GiveUp();
    m_failure.format = nullptr;
}

CChannel* CConnectAttempt::TakeChannel() {
    CChannel* channel = m_channel;
    m_channel = nullptr;
    return channel;
}

void CConnectAttempt::Succeed(CChannel* channel) {
    m_bFinished = true;
    m_channel = channel;
    m_lastError = nullptr;
    m_failure = TConnectFailure();
}

void CConnectAttempt::Fail(const char* lastError, const char* format, std::string reason) {
    m_bFinished = true;
    m_lastError = lastError;
    m_failure.format = format;
    m_failure.reason = std::move(reason);
}

CChannel* RunAttempt(CConnectAttempt* attempt, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (CConnectAttempt::EWait wait = attempt->Step(); wait != CConnectAttempt::FINISHED;
         wait = attempt->Step()) {
        // Checked before the wait: a peer that answers every wait must not keep it going.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            attempt->GiveUp();
            break;
        }
        int socket = attempt->GetSocket();
        int leftMs = static_cast<int>(left.count());
        int ready = wait == CConnectAttempt::WAIT_WRITE ? SocketWaitWritable(socket, leftMs)
                                                        : SocketWaitReadable(socket, leftMs);
        if (ready != 1) {
            attempt->GiveUp();
            break;
        }
    }
    return attempt->TakeChannel();
}

} // namespace varno_nkt
