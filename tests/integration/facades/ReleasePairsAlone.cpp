// The release program's modes with two facades in one process, each of which may end both: a
// program that trades and watches market data, or one that trades two accounts, and quits when
// either side fails. Whichever callback notices first releases the other facade, then its own.
//
//   pair-<facades>-<guard>-<trigger>
//     facades  tm   a trading and a market-data facade
//              tt   two trading facades
//     guard    none   every callback that notices releases both
//              once   std::call_once: a second callback waits until the first has released both
//              atomic an atomic exchange: only the first releases
//     trigger  login  the login answers, which arrive together: each callback waits until the
//                     other facade's is under way too
//              drop   the front closes every session; each disconnect callback works 2 ms first
//     -named   every callback first gives its thread a name of the application's, as programs do
//              for top and core files
//
//   pair-slow  two trading facades: A's query thread stays in OnRspQueryUserLogin (until B's Join
//              has returned, 8 s at most) while A's trading thread releases A in OnRspOrderInsert;
//              then B logs in and releases itself in OnRspUserLogin; main waits in B's Join
//              (check: it returned while A's callback was still there), then in A's.
//
// Main waits until both facades were released, then calls Join on both (check: both gave 0) and
// frees the callback objects. The result line is the one the single-facade modes print: released
// 1 when both Releases returned in their callbacks; late counts callbacks of a facade that began
// on a thread after a Release of that facade had returned there, or after Join; refused and day 1
// when each released facade then refused a request and gave an empty trading day.
#include "ReleaseProgram.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace korv_release_program {
namespace {

class CSide {
public:
    explicit CSide(int index) : m_index(index) {}
    virtual ~CSide() = default;
    virtual void Release() = 0;
    virtual int Join() = 0;
    // A request made now gives -1 and the trading day is empty.
    virtual bool Refuses() = 0;
    virtual void Login() = 0;
    int Index() const { return m_index; }

private:
    int m_index;
};

CSide* g_sides[2] = {nullptr, nullptr};
std::string g_guard;
std::string g_trigger;
bool g_rename = false;
std::once_flag g_once;
std::atomic<bool> g_shut{false};
std::atomic<int> g_releasedMask{0};
std::atomic<int> g_connected{0};
std::atomic<int> g_inLogin{0};
std::atomic<bool> g_allRefused{true};
// The facades that this thread has released.
thread_local bool t_silenced[2] = {false, false};

void Enter(const CSide& side) {
    if (g_rename) {
        pthread_setname_np(pthread_self(), side.Index() == 0 ? "acct-cb" : "feed-cb");
    }
    if (t_silenced[side.Index()] || g_joined.load()) {
        g_late.fetch_add(1);
    }
}

void ReleaseOne(CSide& side) {
    side.Release();
    t_silenced[side.Index()] = true;
    g_releasedMask.fetch_or(1 << side.Index());
    if (!side.Refuses()) {
        g_allRefused.store(false);
    }
}

void ReleaseBoth(CSide& self) {
    ReleaseOne(*g_sides[1 - self.Index()]);
    ReleaseOne(self);
}

void Shutdown(CSide& self) {
    if (g_guard == "once") {
        std::call_once(g_once, [&self] { ReleaseBoth(self); });
    } else if (g_guard == "atomic") {
        if (!g_shut.exchange(true)) {
            ReleaseBoth(self);
        }
    } else {
        ReleaseBoth(self);
    }
}

// What both kinds of callback object do with the events that matter here.
void Connected(CSide& side) {
    Enter(side);
    // Both logins leave together, so that their answers arrive together.
    if (g_connected.fetch_add(1) + 1 == 2) {
        g_sides[0]->Login();
        g_sides[1]->Login();
    }
}

void LoginAnswered(CSide& side) {
    Enter(side);
    if (g_trigger != "login") {
        return;
    }
    g_inLogin.fetch_add(1);
    LingerUntil([] { return g_inLogin.load() >= 2; }, 2000);
    Shutdown(side);
}

void Dropped(CSide& side) {
    Enter(side);
    if (g_trigger != "drop") {
        return;
    }
    Linger(2);
    Shutdown(side);
}

void FillLogin(CFTDKorvReqUserLoginField& login, int index) {
    std::snprintf(login.UserID, sizeof login.UserID, "u%d", index);
    std::strcpy(login.Password, "p1");
}

// What a side of either kind does with the callbacks both kinds have.
template <class Api, class Spi> class CSideOf : public CSide, public Spi {
public:
    CSideOf(int index, Api* api, char* front) : CSide(index), m_api(api) {
        m_api->RegisterSpi(this);
        m_api->RegisterFront(front);
    }
    void Start() { m_api->Init(); }
    void Release() override { m_api->Release(); }
    int Join() override { return m_api->Join(); }
    void Login() override {
        CFTDKorvReqUserLoginField login;
        FillLogin(login, Index());
        m_api->ReqUserLogin(&login, 1);
    }

    void OnFrontConnected() override { Connected(*this); }
    void OnFrontDisconnected(int) override { Dropped(*this); }
    void OnHeartBeatWarning(int) override { Enter(*this); }
    void OnPackageStart(int, int) override { Enter(*this); }
    void OnPackageEnd(int, int) override { Enter(*this); }
    void OnRspError(CFTDKorvRspInfoField*, int, bool) override { Enter(*this); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        LoginAnswered(*this);
    }

protected:
    Api* m_api;
};

class CTraderSide final : public CSideOf<CKorvFtdcTraderApi, CKorvFtdcTraderSpi> {
public:
    CTraderSide(int index, char* front, const std::string& flow)
        : CSideOf(index, CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.c_str()), front) {
        m_api->RegisterQryFront(front);
    }
    bool Refuses() override {
        CFTDKorvReqOrderInsertField order;
        return m_api->ReqOrderInsert(&order, 3) == -1 &&
               std::strcmp(m_api->GetTradingDay(), "") == 0;
    }
    void OnQryFrontConnected() override { Enter(*this); }
    void OnQryFrontDisconnected(int) override { Dropped(*this); }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        Enter(*this);
    }
};

class CMduserSide final : public CSideOf<CKorvFtdcMduserApi, CKorvFtdcMduserSpi> {
public:
    CMduserSide(int index, char* front, const std::string& flow)
        : CSideOf(index, CKorvFtdcMduserApi::CreateFtdcMduserApi(flow.c_str()), front) {}
    bool Refuses() override {
        CFTDKorvSubMarketDataField sub;
        return m_api->ReqSubMarketData(&sub, 3) == -1 &&
               std::strcmp(m_api->GetTradingDay(), "") == 0;
    }
};

// pair-slow
class CSlowTrader final : public CKorvFtdcTraderSpi {
public:
    CSlowTrader(bool slow, char* front, const std::string& flow) : m_slow(slow) {
        api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.c_str());
        api->RegisterSpi(this);
        api->RegisterFront(front);
        api->RegisterQryFront(front);
        api->Init();
    }
    void Login() {
        CFTDKorvReqUserLoginField login;
        FillLogin(login, m_slow ? 0 : 1);
        api->ReqUserLogin(&login, 1);
    }
    void OnFrontConnected() override {
        connected.store(true);
        if (m_slow) {
            Login();
        }
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        if (!m_slow) {
            End();
        }
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        if (!m_slow) {
            return;
        }
        CFTDKorvReqOrderInsertField order;
        api->ReqOrderInsert(&order, 2);
        LingerUntil([] { return g_otherJoined.load(); }, 8000);
        slowDone.store(true);
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int, bool) override {
        if (m_slow) {
            End();
        }
    }

    CKorvFtdcTraderApi* api;
    std::atomic<bool> connected{false};
    std::atomic<bool> released{false};
    std::atomic<bool> refused{false};
    std::atomic<bool> slowDone{false};
    static inline std::atomic<bool> g_otherJoined{false};

private:
    void End() {
        api->Release();
        CFTDKorvReqOrderInsertField order;
        refused.store(api->ReqOrderInsert(&order, 3) == -1 &&
                      std::strcmp(api->GetTradingDay(), "") == 0);
        released.store(true);
    }
    bool m_slow;
};

int RunSlowPair(char* front, const char* flow) {
    auto* a = new CSlowTrader(true, front, std::string(flow) + "a");
    auto* b = new CSlowTrader(false, front, std::string(flow) + "b");
    LingerUntil([a, b] { return a->released.load() && b->connected.load(); }, 15000);
    b->Login();
    LingerUntil([b] { return b->released.load(); }, 15000);
    const bool joinedFirst = b->api->Join() == 0 && !a->slowDone.load();
    CSlowTrader::g_otherJoined.store(true);
    const bool joined = a->api->Join() == 0;
    g_joined.store(true);
    g_released.store(a->released.load() && b->released.load());
    g_refused.store(a->refused.load() && b->refused.load() ? 1 : 0);
    g_emptyDay.store(g_refused.load());
    g_check.store(joinedFirst && joined ? 1 : 0);
    delete a;
    delete b;
    return 0;
}

} // namespace

int RunPair(const std::string& mode, char* front, const char* flow) {
    if (mode == "pair-slow") {
        return RunSlowPair(front, flow);
    }
    // pair-<facades>-<guard>-<trigger>
    const std::string facades = mode.substr(5, 2);
    const size_t dash = mode.find('-', 8);
    g_guard = mode.substr(8, dash - 8);
    g_trigger = mode.substr(dash + 1);
    const std::string named = "-named";
    if (g_trigger.size() > named.size() &&
        g_trigger.compare(g_trigger.size() - named.size(), named.size(), named) == 0) {
        g_rename = true;
        g_trigger.resize(g_trigger.size() - named.size());
    }
    auto* first = new CTraderSide(0, front, std::string(flow) + "a");
    CTraderSide* secondTrader = nullptr;
    CMduserSide* secondMduser = nullptr;
    if (facades == "tt") {
        secondTrader = new CTraderSide(1, front, std::string(flow) + "b");
        g_sides[1] = secondTrader;
    } else {
        secondMduser = new CMduserSide(1, front, std::string(flow) + "b");
        g_sides[1] = secondMduser;
    }
    g_sides[0] = first;
    first->Start();
    if (secondTrader != nullptr) {
        secondTrader->Start();
    } else {
        secondMduser->Start();
    }
    const bool both = LingerUntil([] { return g_releasedMask.load() == 3; }, 15000);
    g_released.store(both);
    const bool joined = g_sides[0]->Join() == 0 && g_sides[1]->Join() == 0;
    g_joined.store(true);
    g_check.store(joined ? 1 : 0);
    g_refused.store(g_allRefused.load() && both ? 1 : 0);
    g_emptyDay.store(g_refused.load());
    delete g_sides[0];
    delete g_sides[1];
    return 0;
}

} // namespace korv_release_program
