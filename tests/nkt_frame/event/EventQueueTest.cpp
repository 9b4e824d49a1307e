/*
 * Tests the event queue by itself: a fixed-size ring of posted events plus a list of synchronous
 * records. Get serves the records before any posted event. Get copies out the event and sets the
 * record pointer, which is null for posted events. The cases cover capacity, order across the
 * ring's wrap, emptiness, purging one handler, and freeing timer requests still queued at
 * destruction.
 */
#include "event/EventHandler.h"
#include "event/EventQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace varno_nkt;

namespace {

// Handlers are only compared by address here; none is attached to a reactor.
CEventHandler* const kA = reinterpret_cast<CEventHandler*>(0x1000);
CEventHandler* const kB = reinterpret_cast<CEventHandler*>(0x2000);

// Get returns false once both the records and the ring are empty. Record pointers are ignored
// here.
std::vector<int32_t> DrainIds(CEventQueue& queue) {
    std::vector<int32_t> ids;
    TEvent event;
    TSyncEvent* record = nullptr;
    while (queue.Get(event, record)) {
        ids.push_back(event.eventId);
    }
    return ids;
}

// A ring of 2048 accepts 2047 posts. The next fails until one Get frees a slot, after which
// exactly one more fits.
TEST(EventQueue, RingHoldsOneLessThanItsSize) {
    CEventQueue queue(2048);
    for (int i = 0; i < 2047; ++i) {
        ASSERT_TRUE(queue.Post(kA, i, 0, nullptr)) << i;
    }
    EXPECT_FALSE(queue.Post(kA, 2047, 0, nullptr));

    TEvent event;
    TSyncEvent* record = nullptr;
    ASSERT_TRUE(queue.Get(event, record));
    EXPECT_EQ(event.eventId, 0);
    EXPECT_TRUE(queue.Post(kA, 2047, 0, nullptr));
    EXPECT_FALSE(queue.Post(kA, 2048, 0, nullptr));
}

TEST(EventQueue, KeepsPostingOrderAcrossTheWrap) {
    // A ring of 4 holds 3, so each round fills and empties it. Over 15 posts the read and write
    // positions wrap around the ring several times.
    CEventQueue queue(4);
    std::vector<int32_t> seen;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(queue.Post(kA, round * 10 + 1, 0, nullptr));
        ASSERT_TRUE(queue.Post(kA, round * 10 + 2, 0, nullptr));
        ASSERT_TRUE(queue.Post(kA, round * 10 + 3, 0, nullptr));
        EXPECT_FALSE(queue.Post(kA, -1, 0, nullptr));
        for (int32_t id : DrainIds(queue)) {
            seen.push_back(id);
        }
    }
    ASSERT_EQ(seen.size(), 15u);
    // The first and third ids of each round are checked, which is enough to catch a reordering.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(seen[round * 3], round * 10 + 1);
        EXPECT_EQ(seen[round * 3 + 2], round * 10 + 3);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(EventQueue, SynchronousEventsOvertakePostedOnesInArrivalOrder) {
    CEventQueue queue(16);
    queue.Post(kA, 1, 0, nullptr);
    queue.Post(kA, 2, 0, nullptr);
    // The records are posted after the two events, yet they come out first and in their own
    // posting order.
    TSyncEvent first(TEvent{kB, 10, 0, nullptr});
    TSyncEvent second(TEvent{kB, 11, 0, nullptr});
    queue.PostSync(&first);
    queue.PostSync(&second);

    TEvent event;
    TSyncEvent* record = nullptr;
    ASSERT_TRUE(queue.Get(event, record));
    EXPECT_EQ(record, &first);
    EXPECT_EQ(event.eventId, 10);
    ASSERT_TRUE(queue.Get(event, record));
    EXPECT_EQ(record, &second);
    ASSERT_TRUE(queue.Get(event, record));
    // Posted events follow with a null record pointer.
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(event.eventId, 1);
    EXPECT_EQ(DrainIds(queue), std::vector<int32_t>{2});
}

TEST(EventQueue, IsEmptyCountsSynchronousEvents) {
    CEventQueue queue(16);
    EXPECT_TRUE(queue.IsEmpty());
    TSyncEvent record(TEvent{kA, 1, 0, nullptr});
    queue.PostSync(&record);
    EXPECT_FALSE(queue.IsEmpty());
    DrainIds(queue);
    EXPECT_TRUE(queue.IsEmpty());
}

// Purged entries keep their place but reach nobody, and cannot pass for the dispatcher's own
// events; the purged handler's timer requests are freed (the leak checker sees it otherwise).
TEST(EventQueue, PurgeLeavesOtherHandlersAlone) {
    CEventQueue queue(16);
    queue.Post(kA, 1, 7, nullptr);
    queue.Post(kB, 2, 0, nullptr);
    queue.Post(kA, EVENT_DISPATCHER_ADD_TIMER, 0, nullptr);
    queue.Post(nullptr, EVENT_DISPATCHER_ADD_TIMER, 0, new TTimerRequest{kA, 1, 100});
    queue.Post(nullptr, EVENT_DISPATCHER_REMOVE_TIMER, 0, new TTimerRequest{kA, 1, 0});
    auto* kept = new TTimerRequest{kB, 1, 100};
    queue.Post(nullptr, EVENT_DISPATCHER_ADD_TIMER, 0, kept);
    TSyncEvent record(TEvent{kA, 3, 0, nullptr});
    queue.PostSync(&record);

    // Tracing the purge: the record and every kA entry are emptied. That includes kA's direct
    // ADD_TIMER and both requests naming kA. kB's event and kB's timer request stay.
    queue.Purge(kA);

    std::vector<TEvent> events;
    std::vector<TSyncEvent*> records;
    TEvent event;
    TSyncEvent* r = nullptr;
    while (queue.Get(event, r)) {
        events.push_back(event);
        records.push_back(r);
    }
    ASSERT_EQ(events.size(), 7u);
    // The synchronous record is still returned first, with its record pointer, but its event is
    // purged like the rest.
    EXPECT_EQ(records[0], &record);
    const int32_t purged = EVENT_DISPATCHER_PURGED;
    struct {
        CEventHandler* handler;
        int32_t id;
    } expected[] = {
        {nullptr, purged},
        {nullptr, purged},
        {kB, 2},
        {nullptr, purged},
        {nullptr, purged},
        {nullptr, purged},
        {nullptr, EVENT_DISPATCHER_ADD_TIMER},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].handler, expected[i].handler) << i;
        EXPECT_EQ(events[i].eventId, expected[i].id) << i;
        // Purged entries carry a null pointer, so the freed timer requests are not handed on.
        if (expected[i].id == purged) {
            EXPECT_EQ(events[i].pointer, nullptr) << i;
        }
    }
    // The request for kB survives the purge untouched and is the test's to free.
    EXPECT_EQ(events[6].pointer, kept);
    delete kept;
}

// Nothing is asserted here. Both requests are left in the queue for its destructor, so only a leak
// checker would flag them if they were not freed.
TEST(EventQueue, DestructionFreesQueuedTimerRequests) {
    CEventQueue queue(8);
    queue.Post(nullptr, EVENT_DISPATCHER_ADD_TIMER, 0, new TTimerRequest{kA, 1, 100});
    queue.Post(nullptr, EVENT_DISPATCHER_REMOVE_TIMER, 0, new TTimerRequest{kA, 1, 0});
}

} // namespace
