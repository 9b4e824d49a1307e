// One attempt to reach a front, moved on without ever waiting: its owner watches the socket it
// names and calls Step when that is ready, and gives it up once its time is over. An attempt is
// its stages in order (a TCP connect, then a TLS handshake on its socket, ...): each stage carries
// on from the socket the one before it handed on, and the last one makes the channel.
#pragma once

#include "network/ClientBase.h"

#include <memory>
#include <vector>

namespace varno_nkt {

class CChannel;

class CAttemptStage {
public:
    enum EStep { DONE, WANT_READ, WANT_WRITE, FAILED };

    CAttemptStage() = default;
    // Closes what the stage still holds.
    virtual ~CAttemptStage() = default;
    CAttemptStage(const CAttemptStage&) = delete;
    CAttemptStage& operator=(const CAttemptStage&) = delete;

    // Takes the socket the stage before connected; the first stage is given -1 and makes its own.
    virtual EStep Begin(int socket) = 0;
    // Goes on once its socket has shown what the last step waited for.
    virtual EStep Step() = 0;
    // The descriptor the stage waits on; -1 when it holds none.
    virtual int GetSocket() const = 0;
    // After DONE, for the stage after it: the socket, which the stage no longer holds; -1 from a
    // stage that has no plain socket to hand on and so must be the last.
    virtual int HandOn() { return -1; }
    // After DONE of the last stage: the channel, or null with the failure set.
    virtual CChannel* Finish() = 0;
    // The attempt's time is over: the stage closes what it holds and sets its failure.
    virtual void TimeOut() = 0;

    // After FAILED, a null Finish or TimeOut: one of the fixed failure texts, and the reason a
    // user is shown.
    const char* GetLastError() const { return m_lastError; }
    const TConnectFailure& GetFailure() const { return m_failure; }

protected:
    EStep Fail(const char* lastError, const char* format, std::string reason);

private:
    const char* m_lastError = nullptr;
    TConnectFailure m_failure;
};

class CConnectAttempt {
public:
    enum EWait { FINISHED, WAIT_READ, WAIT_WRITE };
    // The bound of a whole attempt, all its stages together.
    enum { TIMEOUT_MS = 5000 };

    // Runs the stages in order, the first at the first Step.
    explicit CConnectAttempt(std::vector<std::unique_ptr<CAttemptStage>> stages);
    // Finished already: with the channel, or without one for the reason given.
    CConnectAttempt(CChannel* channel, const char* lastError, const TConnectFailure& failure);
    // Closes what an unfinished attempt holds, and a channel nobody took.
    ~CConnectAttempt();
    CConnectAttempt(const CConnectAttempt&) = delete;
    CConnectAttempt& operator=(const CConnectAttempt&) = delete;

    // Goes as far as it can without waiting; what it waits for next on GetSocket.
    EWait Step();
    // The descriptor to watch while the attempt waits; -1 once finished.
    int GetSocket() const;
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

private:
    // Follows the current stage's step on to the next stages as far as they go without waiting.
    EWait Follow(CAttemptStage::EStep step);
    void Succeed(CChannel* channel);
    // With the stage's texts.
    void Fail(const CAttemptStage& stage);

    std::vector<std::unique_ptr<CAttemptStage>> m_stages;
    size_t m_nStage = 0;
    bool m_bBegun = false;
    bool m_bFinished = false;
    CChannel* m_channel = nullptr;
    const char* m_lastError = nullptr;
    TConnectFailure m_failure;
};

// For callers that may block: waits on the attempt until it finishes or its bound has passed
// since the call, then hands out its channel.
CChannel* RunAttempt(CConnectAttempt* attempt, int timeoutMs = CConnectAttempt::TIMEOUT_MS);

} // namespace varno_nkt
