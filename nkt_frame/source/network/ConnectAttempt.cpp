/*
 * Drives an attempt through its stages without blocking. Step begins the first stage once, then
 * hands each stage's result to Follow. Follow turns a wanted read or write into a wait for the
 * owner, and on DONE passes the stage's socket on to the next stage. The last stage's Finish makes
 * the channel, and any failure copies that stage's texts into the attempt. RunAttempt wraps this
 * in a blocking loop with a deadline.
 */
#include "network/ConnectAttempt.h"

#include "network/Channel.h"
#include "platform/Socket.h"

#include <chrono>

namespace varno_nkt {

CAttemptStage::EStep CAttemptStage::Fail(const char* lastError, const char* format,
                                         std::string reason) {
    m_lastError = lastError;
    m_failure.format = format;
    m_failure.reason = std::move(reason);
    return FAILED;
}

// An empty stage list starts finished, so Step never reaches front() of an empty vector.
CConnectAttempt::CConnectAttempt(std::vector<std::unique_ptr<CAttemptStage>> stages)
    : m_stages(std::move(stages)), m_bFinished(m_stages.empty()) {}

CConnectAttempt::CConnectAttempt(CChannel* channel, const char* lastError,
                                 const TConnectFailure& failure)
    : m_bFinished(true), m_channel(channel), m_lastError(lastError), m_failure(failure) {}

CConnectAttempt::~CConnectAttempt() {
    if (m_channel != nullptr) {
        m_channel->Disconnect();
        delete m_channel;
    }
}

CConnectAttempt::EWait CConnectAttempt::Step() {
    if (m_bFinished) {
        return FINISHED;
    }
    if (!m_bBegun) {
        m_bBegun = true;
        return Follow(m_stages.front()->Begin(-1));
    }
    return Follow(m_stages[m_nStage]->Step());
}

CConnectAttempt::EWait CConnectAttempt::Follow(CAttemptStage::EStep step) {
    for (;;) {
        CAttemptStage& stage = *m_stages[m_nStage];
        switch (step) {
        case CAttemptStage::WANT_READ:
            return WAIT_READ;
        case CAttemptStage::WANT_WRITE:
            return WAIT_WRITE;
        case CAttemptStage::FAILED:
            Fail(stage);
            return FINISHED;
        case CAttemptStage::DONE:
            break;
        }
        // Only the last stage makes the channel; a null from Finish counts as a failure with that
        // stage's texts.
        if (m_nStage + 1 == m_stages.size()) {
            CChannel* channel = stage.Finish();
            if (channel != nullptr) {
                Succeed(channel);
            } else {
                Fail(stage);
            }
            return FINISHED;
        }
        // Earlier stages hand on their socket and the loop goes on, so several stages can finish
        // within one Step without a wait.
        int socket = stage.HandOn();
        step = m_stages[++m_nStage]->Begin(socket);
    }
}

int CConnectAttempt::GetSocket() const {
    // Before the first Step no stage has made a socket yet, so this returns -1 then as well as
    // after finishing.
    return m_bFinished || !m_bBegun ? -1 : m_stages[m_nStage]->GetSocket();
}

void CConnectAttempt::GiveUp() {
    if (m_bFinished) {
        return;
    }
    // Also before the first step: the first stage then tells its own time-out.
    CAttemptStage& stage = *m_stages[m_nStage];
    stage.TimeOut();
    Fail(stage);
}

void CConnectAttempt::Abandon() {
    GiveUp();
    // The last error stays set, but the null format means no line is shown for this failure.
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

void CConnectAttempt::Fail(const CAttemptStage& stage) {
    m_bFinished = true;
    m_lastError = stage.GetLastError();
    m_failure = stage.GetFailure();
}

CChannel* RunAttempt(CConnectAttempt* attempt, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (CConnectAttempt::EWait wait = attempt->Step(); wait != CConnectAttempt::FINISHED;
         wait = attempt->Step()) {
        // Checked before the wait: a peer that answers every wait must not keep it going.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With timeoutMs 5000, once 5000 ms have passed, left is 0 and the attempt is given up
        // even if the socket keeps answering.
        if (left.count() <= 0) {
            attempt->GiveUp();
            break;
        }
        int socket = attempt->GetSocket();
        int leftMs = static_cast<int>(left.count());
        int ready = wait == CConnectAttempt::WAIT_WRITE ? SocketWaitWritable(socket, leftMs)
                                                        : SocketWaitReadable(socket, leftMs);
        // A time-out or an error of the wait gives up the attempt, which then holds the current
        // stage's time-out failure.
        if (ready != 1) {
            attempt->GiveUp();
            break;
        }
    }
    // The result is null after a failure or GiveUp; the caller owns a channel that is not null.
    return attempt->TakeChannel();
}

} // namespace varno_nkt
