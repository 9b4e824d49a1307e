// One attempt to reach a front, moved on without ever waiting: its owner watches the socket it
// names and calls Step when that is ready, and gives it up once its time is over.
#pragma once

#include "network/ClientBase.h"

namespace varno_nkt {

class CChannel;

class CConnectAttempt {
public:
    enum EWait { FINISHED, WAIT_READ, WAIT_WRITE };
    // The bound of a whole attempt, connection and handshake together.
    enum { TIMEOUT_MS = 5000 };

    // Finished already: with the channel, or without one for the reason given.
    CConnectAttempt(CChannel* channel, const char* lastError, const TConnectFailure& failure);
    // Closes what an unfinished attempt holds, and a channel nobody took.
    virtual ~CConnectAttempt();
    CConnectAttempt(const CConnectAttempt&) = delete;
    CConnectAttempt& operator=(const CConnectAttempt&) = delete;

    // Goes as far as it can without waiting; what it waits for next on GetSocket.
    virtual EWait Step() { return FINISHED; }
    // The descriptor to watch while the attempt waits; -1 once finished.
    virtual int GetSocket() const { return -1; }
    // Its time is over: it finishes without a channel, saying so.
    void GiveUp();
    // Ended for a cause outside of it (memory ran out): it finishes without a channel or a reason.
    void Abandon();

    bool IsFinished() const { return m_bFinished; }
    // After FINISHED: the channel, handed over; null when none was made.
    CChannel* TakeChannel();
    // One of the fixed failure texts; null after a success.
    const char* GetLastError() const { return m_lastError; }
    const TConnectFailure& GetFailure() const { return m_failure; }

protected:
    CConnectAttempt() = default;
    // Closes what it holds and fails with the reason of its stage's time-out.
    virtual void OnTimeOut() {}
    void Succeed(CChannel* channel);
    void Fail(const char* lastError, const char* format, std::string reason);

private:
    bool m_bFinished = false;
    CChannel* m_channel = nullptr;
    const char* m_lastError = nullptr;
    TConnectFailure m_failure;
};

// For callers that may block: waits on the attempt until it finishes or its bound has passed
// since the call, then hands out its channel.
CChannel* RunAttempt(CConnectAttempt* attempt, int timeoutMs = CConnectAttempt::TIMEOUT_MS);

} // namespace varno_nkt
