// Single turns of the select reactor, driven on the test's thread (DispatchIOs called directly).
#include "event/EventHandler.h"
#include "event/SelectReactor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/socket.h>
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
    CProbe readable(&reactor, ready.ReadEnd(), NO_DESCRIPTOR);
    CProbe quiet(&reactor, idle.ReadEnd(), NO_DESCRIPTOR);
    CProbe writable(&reactor, NO_DESCRIPTOR, idle.WriteEnd());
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

// EVERY_READY_TURN (or below): every turn in which anything was ready. NO_DESCRIPTOR: never.
TEST(SelectReactor, EveryReadyTurnIdServedOnReadyTurnsOnly) {
    CSelectReactor reactor;
    TPipe p;
    CProbe watched(&reactor, p.ReadEnd(), NO_DESCRIPTOR);
    CProbe always(&reactor, EVERY_READY_TURN, EVERY_READY_TURN - 1);
    CProbe never(&reactor, NO_DESCRIPTOR, NO_DESCRIPTOR);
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

TEST(SelectReactor, OnlyEveryReadyTurnIdsMeanNothingIsWatched) {
    CSelectReactor reactor;
    CProbe always(&reactor, EVERY_READY_TURN, NO_DESCRIPTOR);
    reactor.RegisterIO(&always);
    reactor.DispatchIOs();
    EXPECT_EQ(always.inputs, 0);
}

// Descriptor 0 is a descriptor like any other: a process that closed its standard input gets it
// for its next socket. Here a socket pair's end takes its place for the test.
TEST(SelectReactor, DescriptorZeroIsWatchedBothWays) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(pair[0], 0), 0);
    int inputs = 0;
    int outputs = 0;
    int laterInputs = 0;
    {
        CSelectReactor reactor;
        CProbe zero(&reactor, 0, 0);
        reactor.RegisterIO(&zero);
        reactor.DispatchIOs(); // writable, nothing to read
        inputs = zero.inputs;
        outputs = zero.outputs;
        zero.writeId = NO_DESCRIPTOR;
        const bool sent = write(pair[1], "x", 1) == 1;
        reactor.DispatchIOs();
        laterInputs = sent ? zero.inputs : -1;
    }
    dup2(savedInput, 0);
    close(savedInput);
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(laterInputs, 1);
}

// The wait holds whatever is registered: hundreds of descriptors, some of them named by more than
// one handler or watched both ways, each served when it is ready and only then.
TEST(SelectReactor, EveryDescriptorIsWatchedHoweverMany) {
    constexpr int kPipes = 300;
    CSelectReactor reactor;
    std::vector<std::unique_ptr<TPipe>> pipes;
    std::vector<std::unique_ptr<CProbe>> readers;
    for (int i = 0; i < kPipes; ++i) {
        pipes.push_back(std::make_unique<TPipe>());
        if (i % 3 != 0) {
            pipes.back()->Fill();
        }
        readers.push_back(
            std::make_unique<CProbe>(&reactor, pipes.back()->ReadEnd(), NO_DESCRIPTOR));
        reactor.RegisterIO(readers.back().get());
    }
    // A second reader of the last pipe, and a handler on the last write end.
    CProbe twin(&reactor, pipes.back()->ReadEnd(), NO_DESCRIPTOR);
    CProbe writer(&reactor, pipes.back()->ReadEnd(), pipes.back()->WriteEnd());
    reactor.RegisterIO(&twin);
    reactor.RegisterIO(&writer);
    reactor.DispatchIOs();
    for (int i = 0; i < kPipes; ++i) {
        EXPECT_EQ(readers[i]->inputs, i % 3 != 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(twin.inputs, 1);
    EXPECT_EQ(writer.inputs, 1);
    EXPECT_EQ(writer.outputs, 1);

    // Only the quiet pipes watched now: one filled later is served in the next turn, and only it.
    for (int i = 0; i < kPipes; ++i) {
        readers[i]->readId = i % 3 == 0 ? pipes[i]->ReadEnd() : NO_DESCRIPTOR;
    }
    const int late = 150;
    pipes[late]->Fill();
    reactor.RemoveIO(&twin);
    reactor.RemoveIO(&writer);
    reactor.DispatchIOs();
    int served = 0;
    for (int i = 0; i < kPipes; ++i) {
        served += readers[i]->inputs;
    }
    EXPECT_EQ(served, kPipes - kPipes / 3 + 1);
    EXPECT_EQ(readers[late]->inputs, 1);
}

// A handler deleted (or removed) by another handler during a turn is not called in that turn.
TEST(SelectReactor, HandlerRemovedDuringTheTurnIsSkipped) {
    CSelectReactor reactor;
    TPipe p;
    p.Fill();
    CProbe first(&reactor, p.ReadEnd(), NO_DESCRIPTOR);
    auto* victim = new CProbe(&reactor, p.ReadEnd(), p.WriteEnd());
    CProbe last(&reactor, p.ReadEnd(), NO_DESCRIPTOR);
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
    CProbe h(&reactor, p.ReadEnd(), NO_DESCRIPTOR);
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
    CProbe h(&reactor, stale, NO_DESCRIPTOR);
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
    CProbe holder(&reactor, quiet.ReadEnd(), NO_DESCRIPTOR);
    CProbe bystander(&reactor, other.ReadEnd(), NO_DESCRIPTOR);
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
    CProbe h(&reactor, NO_DESCRIPTOR, NO_DESCRIPTOR);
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
