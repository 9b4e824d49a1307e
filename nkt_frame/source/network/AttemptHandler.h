// One connect attempt on the connect thread: its socket watched by the loop, its time bounded by
// a timer set when it begins, so that no attempt waits on the thread.
#pragma once

#include "event/ConnectReactor.h"
#include "event/EventHandler.h"
#include "network/ConnectAttempt.h"
#include "network/ServiceName.h"

#include <memory>

namespace varno_nkt {

class CAttemptHandler : public CEventHandler {
public:
    class COwner {
    public:
        // The attempt has ended; the owner may delete the handler now.
        virtual void OnAttemptEnded(CAttemptHandler* handler) = 0;

    protected:
        ~COwner() = default;
    };

    // The name is copied: the owner's list may change while the attempt runs.
    CAttemptHandler(CConnectReactor* connectReactor, COwner* owner, const CServiceName& name,
                    int id);
    // Closes an attempt still under way; on the connect thread.
    ~CAttemptHandler() override = default;

    // Begins at once, beside every other attempt; the owner hears of the end, possibly before
    // this returns.
    void Start();

    const CServiceName& GetName() const { return m_name; }
    int GetId() const { return m_id; }
    // After the end: the channel, handed over, and the reason when there is none.
    CChannel* TakeChannel();
    const TConnectFailure& GetFailure() const;

    void GetIds(int* readId, int* writeId) override;
    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;

private:
    enum { TIMEOUT_TIMER = 1 };

    void Advance();
    // The last thing a call does: the owner may delete the handler.
    void End();

    COwner* m_pOwner;
    CServiceName m_name;
    int m_id;
    std::unique_ptr<CConnectAttempt> m_attempt;
    CConnectAttempt::EWait m_wait = CConnectAttempt::FINISHED;
    bool m_bWatched = false;
};

} // namespace varno_nkt
