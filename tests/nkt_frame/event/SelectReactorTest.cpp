// Single turns of the select reactor, driven on the test's thread (DispatchIOs called directly).
#include "event/EventHandler.h"
#include "event/SelectReactor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;

namespace {

// Descriptors chosen by the test; counts its calls.
class CProbe : public CEventHandler {
public:
    CProbe(CReactor* reactor, int readId, int writeId)
        : CEventHandler(reactor), readId(readId), writeId(writeId) {}
    void GetIds(int* r, int* w) override {
        *r = readId;
        *w = writeId;
    }
    int HandleInput() override {
        ++inputs;
        if (onInput) {
            onInput();
        }
        return 0;
    }
    int HandleOutput() override {
        ++outputs;
        return 0;
    }
    bool HasBufferedInput() override { return buffered; }

    int readId;
    int writeId;
    int inputs = 0;
    int outputs = 0;
    bool buffered = false;
    std::function<void()> onInput;
};

// An OS pipe; readable once a byte was written.
struct TPipe {
    int fds[2] = {-1, -1};
    TPipe() { EXPECT_EQ(pipe(fds), 0); }
    ~TPipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Fill() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    int ReadEnd() const { return fds[0]; }
    int WriteEnd() const { return fds[1]; }
};

TEST(SelectReactor, ServesReadyDescriptorsOnly) {
    CSelectReactor reactor;
    TPipe ready;
    TPipe idle;
    ready.Fill();
    CProbe readable(&reactor, ready.ReadEnd(), 0);
    CProbe quiet(&reactor, idle.ReadEnd(), 0);
    CProbe writable(&reactor, 0, idle.WriteEnd());
    for (CProbe* p : {&readable, &quiet, &writable}) {
        reactor.RegisterIO(p);
    }
    reactor.DispatchIOs();
    EXPECT_EQ(readable.inputs, 1);
    EXPECT_EQ(readable.outputs, 0);
    EXPECT_EQ(quiet.inputs, 0);
    EXPECT_EQ(writable.outputs, 1);
    EXPECT_EQ(writable.inputs, 0);
}

// Negative: every turn in which anything was ready. Zero: never watched.
TEST(SelectReactor, NegativeDescriptorServedOnReadyTurnsOnly) {
    CSelectReactor reactor;
    TPipe p;
    CProbe watched(&reactor, p.ReadEnd(), 0);
    CProbe always(&reactor, -1, -1);
    CProbe never(&reactor, 0, 0);
    for (CProbe* h : {&watched, &always, &never}) {
        reactor.RegisterIO(h);
    }
    reactor.DispatchIOs(); // nothing ready
    EXPECT_EQ(always.inputs, 0);
    p.Fill();
    reactor.DispatchIOs();
    reactor.DispatchIOs();
    EXPECT_EQ(watched.inputs, 2);
    EXPECT_EQ(always.inputs, 2);
    EXPECT_EQ(always.outputs, 2);
    EXPECT_EQ(never.inputs + never.outputs, 0);
}

TEST(SelectReactor, OnlyNegativeDescriptorsMeanNothingIsWatched) {
    CSelectReactor reactor;
    CProbe always(&reactor, -1, 0);
    reactor.RegisterIO(&always);
    reactor.DispatchIOs();
    EXPECT_EQ(always.inputs, 0);
}

TEST(SelectReactor, SixtyFifthDescriptorIsNotWatched) {
    CSelectReactor reactor;
    std::vector<std::unique_ptr<TPipe>> pipes;
    std::vector<std::unique_ptr<CProbe>> probes;
    for (int i = 0; i < 65; ++i) {
        pipes.push_back(std::make_unique<TPipe>());
        pipes.back()->Fill();
        probes.push_back(std::make_unique<CProbe>(&reactor, pipes.back()->ReadEnd(), 0));
        reactor.RegisterIO(probes.back().get());
    }
    reactor.DispatchIOs();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(probes[i]->inputs, 1) << i;
    }
    EXPECT_EQ(probes[64]->inputs, 0);

    // Once one of the first 64 goes, the 65th is watched on the next turn.
    reactor.RemoveIO(probes[0].get());
    reactor.DispatchIOs();
    EXPECT_EQ(probes[64]->inputs, 1);
}

// A handler deleted (or removed) by another handler during a turn is not called in that turn.
TEST(SelectReactor, HandlerRemovedDuringTheTurnIsSkipped) {
    CSelectReactor reactor;
    TPipe p;
    p.Fill();
    CProbe first(&reactor, p.ReadEnd(), 0);
    auto* victim = new CProbe(&reactor, p.ReadEnd(), p.WriteEnd());
    CProbe last(&reactor, p.ReadEnd(), 0);
    first.onInput = [&] {
        delete victim;
        victim = nullptr;
    };
    reactor.RegisterIO(&first);
    reactor.RegisterIO(victim);
    reactor.RegisterIO(&last);
    reactor.DispatchIOs();
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(last.inputs, 1);

    // A handler that removes itself in its input call gets no output call in that turn.
    CProbe self(&reactor, p.ReadEnd(), p.WriteEnd());
    self.onInput = [&] { reactor.RemoveIO(&self); };
    reactor.RegisterIO(&self);
    reactor.DispatchIOs();
    EXPECT_EQ(self.inputs, 1);
    EXPECT_EQ(self.outputs, 0);
    reactor.DispatchIOs();
    EXPECT_EQ(self.inputs, 1);
}

TEST(SelectReactor, HandlerRegisteredTwiceIsServedTwice) {
    CSelectReactor reactor;
    TPipe p;
    p.Fill();
    CProbe h(&reactor, p.ReadEnd(), 0);
    reactor.RegisterIO(&h);
    reactor.RegisterIO(&h);
    reactor.DispatchIOs();
    EXPECT_EQ(h.inputs, 2);
    reactor.RemoveIO(&h);
    reactor.DispatchIOs();
    EXPECT_EQ(h.inputs, 2);
}

// A closed descriptor counts as ready, so its owner meets the error instead of a wait that fails
// on every turn.
TEST(SelectReactor, ClosedDescriptorReachesItsOwner) {
    CSelectReactor reactor;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    int stale = fds[0];
    close(stale);
    CProbe h(&reactor, stale, 0);
    reactor.RegisterIO(&h);
    reactor.DispatchIOs();
    EXPECT_EQ(h.inputs, 1);
}

// Input a handler already holds is served on the next turn without a wait, though its
// descriptor never becomes ready.
TEST(SelectReactor, HandlerHoldingBufferedInputIsServedWithoutWaiting) {
    CSelectReactor reactor;
    TPipe quiet;
    TPipe other;
    CProbe holder(&reactor, quiet.ReadEnd(), 0);
    CProbe bystander(&reactor, other.ReadEnd(), 0);
    reactor.RegisterIO(&holder);
    reactor.RegisterIO(&bystander);
    EXPECT_FALSE(reactor.HasPendingWork());
    holder.buffered = true;
    EXPECT_TRUE(reactor.HasPendingWork());
    reactor.DispatchIOs();
    reactor.DispatchIOs();
    EXPECT_EQ(holder.inputs, 2);
    EXPECT_EQ(bystander.inputs, 0);

    holder.buffered = false;
    EXPECT_FALSE(reactor.HasPendingWork());
    reactor.DispatchIOs();
    EXPECT_EQ(holder.inputs, 2);
}

class CIdle : public CIdleHandler {
public:
    bool HasWork() override { return work; }
    bool work = false;
};

TEST(SelectReactor, PendingWork) {
    CSelectReactor reactor;
    CProbe h(&reactor, 0, 0);
    CIdle idle;
    reactor.RegisterIdleHandler(&idle);
    EXPECT_FALSE(reactor.HasPendingWork());

    idle.work = true;
    EXPECT_TRUE(reactor.HasPendingWork());
    idle.work = false;

    h.PostEvent(1, 0, nullptr);
    EXPECT_TRUE(reactor.HasPendingWork());
    TEvent event;
    TSyncEvent* record = nullptr;
    reactor.GetEventQueue()->Get(event, record);
    EXPECT_FALSE(reactor.HasPendingWork());
}

TEST(SelectReactor, NotifyFlag) {
    CSelectReactor reactor;
    EXPECT_FALSE(reactor.GetNotifyFlag());
    reactor.SetNotifyFlag(true);
    EXPECT_TRUE(reactor.GetNotifyFlag());
}

} // namespace
