/*
 * Runs one connect attempt from the network factory on the reactor loop. Start sets one timeout
 * and takes the first step. Each step tells whether to wait for reading, for writing or for
 * nothing more; GetIds offers the socket for that direction, and a matching event takes the next
 * step. End is reached on finish, failure or timeout, and clears the timer and the watch before
 * telling the owner.
 */
#include "network/AttemptHandler.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "event/SelectReactor.h"
#include "network/NetworkFactory.h"

#include <new>

namespace varno_nkt {

namespace {

// Returned by reference when there is no attempt, so it must outlive every caller.
const TConnectFailure kNoFailure;

} // namespace

CAttemptHandler::CAttemptHandler(CConnectReactor* connectReactor, COwner* owner,
                                 const CServiceName& name, int id)
    : CEventHandler(connectReactor->GetReactor()), m_pOwner(owner), m_name(name), m_id(id) {}

void CAttemptHandler::Start() {
    try {
        m_attempt.reset(CNetworkFactory::GetInstance()->Begin(&m_name));
    } catch (const std::bad_alloc&) {
        // The connect thread serves every engine: this attempt fails, the thread goes on.
        NKT_RUNTIME_ERROR(text::kConnectAttemptFailed);
    }
    if (m_attempt == nullptr) {
        // With no attempt to run, the owner hears of the end at once.
        End();
        return;
    }
    // The whole attempt has this one bound: no step that makes progress moves it.
    SetTimer(TIMEOUT_TIMER, CConnectAttempt::TIMEOUT_MS);
    Advance();
}

void CAttemptHandler::Advance() {
    try {
        m_wait = m_attempt->Step();
    } catch (const std::bad_alloc&) {
        NKT_RUNTIME_ERROR(text::kConnectAttemptFailed);
        m_attempt->Abandon();
        m_wait = CConnectAttempt::FINISHED;
    }
    if (m_wait == CConnectAttempt::FINISHED) {
        End();
        return;
    }
    // Registered once; later steps only change m_wait, which GetIds reads.
    if (!m_bWatched) {
        m_bWatched = true;
        GetReactor()->RegisterIO(this);
    }
}

void CAttemptHandler::End() {
    // Timer and watch go first because the owner may delete this handler in OnAttemptEnded.
    KillTimer(TIMEOUT_TIMER);
    if (m_bWatched) {
        m_bWatched = false;
        GetReactor()->RemoveIO(this);
    }
    m_pOwner->OnAttemptEnded(this);
}

CChannel* CAttemptHandler::TakeChannel() {
    return m_attempt != nullptr ? m_attempt->TakeChannel() : nullptr;
}

const TConnectFailure& CAttemptHandler::GetFailure() const {
    return m_attempt != nullptr ? m_attempt->GetFailure() : kNoFailure;
}

void CAttemptHandler::GetIds(int* readId, int* writeId) {
    int socket = m_attempt != nullptr ? m_attempt->GetSocket() : -1;
    if (socket < 0) {
        return;
    }
    if (m_wait == CConnectAttempt::WAIT_READ) {
        *readId = socket;
    } else if (m_wait == CConnectAttempt::WAIT_WRITE) {
        *writeId = socket;
    }
}

int CAttemptHandler::HandleInput() {
    // An event for the other direction is ignored: while the attempt waits to write, readable
    // input takes no step.
    if (m_wait == CConnectAttempt::WAIT_READ) {
        Advance();
    }
    return 0;
}

int CAttemptHandler::HandleOutput() {
    if (m_wait == CConnectAttempt::WAIT_WRITE) {
        Advance();
    }
    return 0;
}

void CAttemptHandler::OnTimer(int timerId) {
    if (timerId != TIMEOUT_TIMER || m_attempt == nullptr || m_attempt->IsFinished()) {
        return;
    }
    m_attempt->GiveUp();
    m_wait = CConnectAttempt::FINISHED;
    End();
}

} // namespace varno_nkt
