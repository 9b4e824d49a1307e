#include "korvuserapi/FacadeRelease.h"

#include "korvuserapi/FacadeFinisher.h"
#include "korvuserapi/LibraryThreads.h"
#include "korvuserapi/StoppedEngine.h"
#include "platform/ForkRenewal.h"

#include <algorithm>

namespace {

// Set in a call count once Release has begun: the call that brings it to zero wakes the finish.
constexpr uint32_t kReleaseWaits = 0x80000000u;

bool NoneBut(uint32_t count) { return (count & ~kReleaseWaits) == 0; }

// Until the finish is done; false at once on a callback thread while it is not, for that thread
// may be what it waits for. Once it is, no caller is a thread of the facade.
bool WaitFinished(CReleaseWake& wake) {
    if (wake.Finished()) {
        return true;
    }
    if (CLibraryThreads::CallerIsEitherLibrarys()) {
        return false;
    }
    wake.WaitFinished();
    return true;
}

} // namespace

CFacadeRelease::TCall::TCall(CFacadeRelease& owner, CKorvFtdcUserApi* engine, bool starting)
    : m_owner(owner), m_engine(engine), m_bStarting(starting), m_bLive(true), m_bCounted(true) {
    // Counted before the state is read: either Release sees this call, or this call sees Release.
    owner.m_count.fetch_add(1);
    if (starting) {
        owner.m_starting.fetch_add(1);
    }
    if (owner.InOtherProcess()) {
        // The parent's facade: given back without waking anything of it.
        if (starting) {
            owner.m_starting.fetch_sub(1);
        }
        owner.m_count.fetch_sub(1);
        m_bCounted = false;
    }
    if (!m_bCounted || owner.m_state.load() != RUNNING) {
        m_engine = StoppedEngine();
        m_bLive = false;
    }
}

CFacadeRelease::TCall::~TCall() {
    if (!m_bCounted) {
        return;
    }
    if (m_bStarting) {
        m_owner.Leave(m_owner.m_starting);
    }
    m_owner.Leave(m_owner.m_count);
}

void CFacadeRelease::Leave(std::atomic<uint32_t>& count) const {
    // Once a Release waits, the wake is taken while the call still counts: what the facade holds,
    // and an engine released alone its release, may be freed the moment the count drops.
    std::shared_ptr<CReleaseWake> wake;
    uint32_t seen = count.load();
    do {
        if ((seen & kReleaseWaits) != 0 && !wake) {
            wake = m_wake;
        }
    } while (!count.compare_exchange_weak(seen, seen - 1));
    if (seen == (kReleaseWaits | 1)) {
        wake->Wake();
    }
}

CFacadeRelease::CFacadeRelease()
    : m_generation(varno_nkt::ProcessGeneration()), m_wake(std::make_shared<CReleaseWake>()) {}

void CFacadeRelease::Adopt(std::initializer_list<CKorvFtdcUserApi*> engines,
                           std::function<void()> whenDone) {
    m_nEngines = std::min(engines.size(), m_engines.size());
    std::copy_n(engines.begin(), m_nEngines, m_engines.begin());
    m_whenDone = std::move(whenDone);
    for (CKorvFtdcUserApi* engine : Engines()) {
        engine->WakeOnReleaseEvents(m_wake);
    }
}

bool CFacadeRelease::StartFinisherAndProcessHooks() { return CFacadeFinisher::Start(); }

bool CFacadeRelease::InOtherProcess() const {
    return m_generation != varno_nkt::ProcessGeneration();
}

void CFacadeRelease::Release() {
    bool callback = false;
    // Set for a later Release on an application thread, which waits for the finish.
    std::shared_ptr<CReleaseWake> wake;
    {
        // Counted before anything else, for a Release that another thread began frees what the
        // facade holds once the count drops: never under a call that has begun.
        TCall deciding(*this, nullptr);
        // The parent's threads, sockets and files are not this process's to end.
        if (deciding.InOtherProcess()) {
            return;
        }
        callback = CLibraryThreads::CallerIsEitherLibrarys();
        bool first = false;
        if (deciding.ReachesEngines()) {
            int running = RUNNING;
            first = m_state.compare_exchange_strong(running, callback ? SHELL : RELEASING);
        }
        if (!first && callback) {
            m_bSilent.store(true);
            return;
        }
        if (!first) {
            wake = m_wake;
        }
    }
    if (wake) {
        // The application may free its callback object once this returns.
        WaitFinished(*wake);
        return;
    }
    if (callback) {
        m_bSilent.store(true);
    }
    m_count.fetch_or(kReleaseWaits);
    m_starting.fetch_or(kReleaseWaits);
    m_begun = TClock::now();
    for (CKorvFtdcUserApi* engine : Engines()) {
        engine->BeginRelease();
    }
    if (!callback && FinishBy(m_begun + std::chrono::milliseconds(2 * RELEASE_BUDGET_MS))) {
        return;
    }
    // A thread of the facade has not ended, or may be this one: nothing of it may go yet, and
    // no callback of it reaches the application that this Release returns to.
    m_bSilent.store(true);
    m_wake->HandToFinisher();
    CFacadeFinisher::Take(this);
}

int CFacadeRelease::Join(CKorvFtdcUserApi* engine) {
    std::shared_ptr<CReleaseWake> wake;
    {
        TCall call(*this, engine);
        if (call.InOtherProcess()) {
            return 0;
        }
        if (call.ReachesEngines()) {
            // It may be a thread that the wait is for.
            if (CLibraryThreads::CallerIsEitherLibrarys()) {
                return 1;
            }
            const int joined = call->Join();
            if (m_state.load() == RUNNING) {
                return joined;
            }
        }
        wake = m_wake;
    }
    // Out of the count, which the Release waits for before it frees the engines. 0 after a
    // normal end, as a join that succeeded gives.
    return WaitFinished(*wake) ? 0 : 1;
}

bool CFacadeRelease::FinishBy(TClock::time_point deadline) {
    for (;;) {
        const uint64_t seen = m_wake->Seen();
        const TClock::time_point now = TClock::now();
        const TAdvance advance = Advance(now);
        if (advance.done) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        m_wake->SleepAfter(seen, std::min(advance.due, deadline));
    }
}

CFacadeRelease::TAdvance CFacadeRelease::Advance(TClock::time_point now) {
    const TClock::time_point never = TClock::time_point::max();
    if (m_phase == STARTS) {
        // An engine that a facade call is starting is judged once that call has returned.
        if (!NoneBut(m_starting.load())) {
            return {false, never};
        }
        for (CKorvFtdcUserApi* engine : Engines()) {
            engine->AskFlush();
        }
        m_phase = FLUSH;
    }
    if (m_phase == FLUSH) {
        const TClock::time_point deadline = m_begun + std::chrono::milliseconds(RELEASE_BUDGET_MS);
        const bool pending = std::any_of(Engines().begin(), Engines().end(),
                                         [](CKorvFtdcUserApi* e) { return e->FlushPending(); });
        if (pending && now < deadline) {
            return {false, deadline};
        }
        m_phase = STOP;
    }
    if (m_phase == STOP) {
        bool asked = true;
        for (size_t i = 0; i < m_nEngines; ++i) {
            if (!m_stopAsked[i]) {
                m_stopAsked[i] = m_engines[i]->AskStop();
                asked = asked && m_stopAsked[i];
            }
        }
        if (!asked) {
            // A queue without room is being drained by its loop: ask again shortly.
            return {false, now + std::chrono::milliseconds(10)};
        }
        m_phase = JOIN;
    }
    if (m_phase == JOIN) {
        bool ended = true;
        for (CKorvFtdcUserApi* engine : Engines()) {
            ended = engine->ThreadsEnded() && ended;
        }
        if (!ended) {
            return {false, never};
        }
        m_phase = NO_CALL;
    }
    if (m_phase == NO_CALL) {
        if (!NoneBut(m_count.load())) {
            return {false, never};
        }
        m_phase = DONE;
        for (CKorvFtdcUserApi* engine : Engines()) {
            engine->Release();
        }
        // Taken first: for an engine released alone the call frees this object (a facade's
        // leaves it as part of the stopped shell), and the waiters outlive it.
        const std::shared_ptr<CReleaseWake> wake = m_wake;
        const std::function<void()> whenDone = std::move(m_whenDone);
        if (whenDone) {
            whenDone();
        }
        wake->Finish();
    }
    return {true, never};
}
