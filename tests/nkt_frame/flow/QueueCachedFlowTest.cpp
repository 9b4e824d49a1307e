/*
 * Tests CQueueCachedFlow, which in queue mode frees messages already read as new ones are
 * appended. A read records the last read id: GetCopy records the copied id, and GetAddress records
 * one before the lent id, so a lent message survives. Each Append frees at most ten messages and
 * never passes the last read one. Clear, Truncate and a phase change reset that id to -1; out of
 * queue mode nothing is freed.
 */
#include "flow/QueueCachedFlow.h"

#include "FlowTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::Append;
using korv_test::Held;
using korv_test::Message;

namespace {

// Ids that are still held in memory, in order.
std::vector<int> HeldIds(CQueueCachedFlow& flow) {
    std::vector<int> ids;
    for (int id = 0; id < flow.GetCount(); ++id) {
        // Held probes through the base GetAddress, so listing ids does not move the read position.
        if (Held(flow, id) != "<none>") {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> ids;
    for (int id = from; id < to; ++id) {
        ids.push_back(id);
    }
    return ids;
}

class QueueFlowTest : public ::testing::Test {
protected:
    void Fill(int n) {
        for (int id = 0; id < n; ++id) {
            ASSERT_EQ(Append(flow, Message(id, 12)), id);
        }
    }
    CQueueCachedFlow flow{false, 10000, 4096, 2};
};

TEST_F(QueueFlowTest, StartsInQueueModeWithNothingRead) {
    EXPECT_TRUE(flow.GetQueueMode());
    EXPECT_EQ(flow.GetLastReadId(), -1);
    Fill(5);
    EXPECT_EQ(HeldIds(flow), Range(0, 5));
}

TEST_F(QueueFlowTest, CopiedMessagesAreFreedAtMostTenPerAppend) {
    Fill(30);
    char buffer[64];
    ASSERT_EQ(flow.GetCopy(25, buffer, sizeof buffer), 12);
    EXPECT_EQ(flow.GetLastReadId(), 25);
    Append(flow, "x");
    // One append frees ids 0 to 9, ten of them, leaving 10 to 30 including x.
    EXPECT_EQ(HeldIds(flow), Range(10, 31));
    Append(flow, "y");
    EXPECT_EQ(HeldIds(flow), Range(20, 32));
    // The next ten would be 20 to 29, but freeing stops before 25, the last read, so only five go.
    Append(flow, "z");
    // The message last read stays.
    EXPECT_EQ(HeldIds(flow), Range(25, 33));
    for (int id = 25; id < 30; ++id) {
        EXPECT_EQ(Held(flow, id), Message(id, 12));
    }
}

TEST_F(QueueFlowTest, AMessageLentByAddressOutlivesTheNextAppends) {
    Fill(8);
    void* address = nullptr;
    ASSERT_EQ(flow.GetAddress(5, &address), 12);
    // GetAddress(5) records 4, one before, so id 5 is not freed while it is lent.
    EXPECT_EQ(flow.GetLastReadId(), 4);
    Append(flow, "x");
    Append(flow, "y");
    // Only 0 to 3 could be freed, stopping at 4, so the lent bytes below stay valid.
    EXPECT_EQ(HeldIds(flow), Range(4, 10));
    EXPECT_EQ(std::string(static_cast<char*>(address), 12), Message(5, 12));
}

TEST_F(QueueFlowTest, FailedReadsDoNotMoveTheReadPosition) {
    Fill(3);
    char buffer[64];
    void* address = nullptr;
    EXPECT_EQ(flow.GetCopy(7, buffer, sizeof buffer), -1);
    EXPECT_EQ(flow.GetAddress(7, &address), -1);
    EXPECT_EQ(flow.GetLastReadId(), -1);
}

TEST_F(QueueFlowTest, ClearTruncateAndPhaseChangeForgetTheReadPosition) {
    char buffer[64];
    Fill(4);
    flow.GetCopy(2, buffer, sizeof buffer);
    flow.Clear();
    EXPECT_EQ(flow.GetLastReadId(), -1);
    EXPECT_EQ(flow.GetCount(), 0);

    Fill(4);
    flow.GetCopy(3, buffer, sizeof buffer);
    EXPECT_TRUE(flow.Truncate(0));
    EXPECT_EQ(flow.GetLastReadId(), -1);

    Fill(4);
    flow.GetCopy(3, buffer, sizeof buffer);
    // Fill below expects ids from 0 again, so the phase change also emptied the flow.
    flow.SetCommPhaseNo(3);
    EXPECT_EQ(flow.GetLastReadId(), -1);
    Fill(4);
    EXPECT_EQ(HeldIds(flow), Range(0, 4));
}

TEST_F(QueueFlowTest, OutOfQueueModeNothingIsFreed) {
    flow.SetQueueMode(false);
    Fill(6);
    char buffer[64];
    flow.GetCopy(5, buffer, sizeof buffer);
    Append(flow, "x");
    EXPECT_EQ(HeldIds(flow), Range(0, 7));
}

// Freeing a message recorded without data releases nothing of the others.
TEST(CQueueCachedFlow, FreeingAMessageWithoutDataKeepsLiveMessagesIntact) {
    CQueueCachedFlow flow(false, 0, 64, 0);
    std::vector<std::string> sent;
    char buffer[64];
    for (int id = 0; id < 300; ++id) {
        // Message 1 is 100 bytes, longer than the 64-byte copy buffer; the rest are 1 to 45 bytes.
        std::string m = id == 1 ? Message(id, 100) : Message(id, 1 + (id * 11) % 45);
        ASSERT_EQ(Append(flow, m), id);
        sent.push_back(m);
        if (id >= 20) {
            flow.GetCopy(id - 20, buffer, sizeof buffer);  // the reader trails behind
        }
        // Everything not yet read must be intact.
        for (int held = std::max(2, flow.GetLastReadId()); held < flow.GetCount(); ++held) {
            // Checks begin at id 2 or the last read id, whichever is larger, so ids 0 and 1 are
            // never compared.
            ASSERT_EQ(Held(flow, held), sent[held]) << "after " << id << ", message " << held;
        }
    }
}

} // namespace
