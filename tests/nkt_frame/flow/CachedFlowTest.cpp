/*
 * Tests CCachedFlow, a message store that gives each appended message the next id from zero, keeps
 * the bytes in fixed-size blocks and can evict the oldest messages past a maximum count. The
 * constructor's second argument is that maximum, with 0 meaning no eviction in these tests. The
 * third is the block size, as the bufferLen[16] report shows. With a true first argument, appends
 * also go down to an attached under-flow, the test helper CVectorFlow. That under-flow then serves
 * reads of ids no longer in memory, takes phase changes and truncations, and must hold a message
 * before it may be evicted.
 */
#include "flow/CachedFlow.h"

#include "FlowTestHelpers.h"
#include "support/ReportCapture.h"
#include "support/ChildProcess.h"
#include "support/ProcessMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::Append;
using korv_test::Held;
using korv_test::Message;

namespace {

// GetCopy returns the number of bytes copied, so message id of length id + 1 must report id + 1.
TEST(CCachedFlow, AppendsAndReadsByAddressAndCopy) {
    CCachedFlow flow(false, 0, 1024, 1);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(flow.GetCommPhaseNo(), 0);
    for (int id = 0; id < 20; ++id) {
        ASSERT_EQ(Append(flow, Message(id, id + 1)), id);
    }
    EXPECT_EQ(flow.Append("", 0), 20);  // an empty message is a message
    EXPECT_EQ(flow.GetCount(), 21);
    for (int id = 0; id < 20; ++id) {
        EXPECT_EQ(Held(flow, id), Message(id, id + 1));
        char buffer[64];
        ASSERT_EQ(flow.GetCopy(id, buffer, sizeof buffer), id + 1);
        EXPECT_EQ(std::string(buffer, id + 1), Message(id, id + 1));
    }
    EXPECT_EQ(Held(flow, 20), "");
    char buffer[8];
    // -1 lies below the range, 21 equals the count (one past the last id) and 1000 is far beyond;
    // all three read as absent.
    for (int id : {-1, 21, 1000}) {
        EXPECT_EQ(Held(flow, id), "<none>") << id;
        EXPECT_EQ(flow.GetCopy(id, buffer, sizeof buffer), -1) << id;
    }
    // Without an under-flow there is no shared counter to point at.
    EXPECT_EQ(flow.GetCountPtr(), nullptr);
}

// A negative length or null data is refused with -1 and uses up no id.
TEST(CCachedFlow, RefusesBadArguments) {
    CCachedFlow flow(false, 0, 64, 0);
    EXPECT_EQ(flow.Append("abc", -1), -1);
    EXPECT_EQ(flow.Append(nullptr, 3), -1);
    EXPECT_EQ(flow.GetCount(), 0);
}

// With a maximum of 3, five appends leave ids 2 to 4 in memory, yet GetCount still says 5: it
// counts ids issued, not messages held.
TEST(CCachedFlow, MaximumCountEvictsTheOldest) {
    CCachedFlow flow(false, 3, 64, 0);
    for (int id = 0; id < 5; ++id) {
        ASSERT_EQ(Append(flow, Message(id, 10)), id);
    }
    EXPECT_EQ(flow.GetCount(), 5);
    EXPECT_EQ(Held(flow, 0), "<none>");
    EXPECT_EQ(Held(flow, 1), "<none>");
    for (int id = 2; id < 5; ++id) {
        EXPECT_EQ(Held(flow, id), Message(id, 10));
    }
}

// With 16-byte blocks: 10 + 6 fill the first block exactly; of the next 10 + 10, the second no
// longer fits in the 6 bytes left, so it starts a new block; the 16-byte message takes a block of
// its own.
TEST(CCachedFlow, MessagesAtBlockBoundaries) {
    korv_test::CReportCapture capture;
    CCachedFlow flow(false, 0, 16, 0);
    const std::vector<std::string> messages = {
        Message(0, 10), Message(1, 6),   // the second ends exactly at the block end
        Message(2, 10), Message(3, 10),  // the second would span the block end: next block
        Message(4, 16),                  // exactly a block
    };
    for (const auto& m : messages) {
        Append(flow, m);
    }
    ASSERT_TRUE(capture.Lines().empty());
    std::string big = Message(5, 17);
    // The 17-byte message is over the block size, so the cache list refuses it and reports once,
    // the flow reports a null address once, and id 5 is still issued.
    EXPECT_EQ(Append(flow, big), 5);  // recorded, without data
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "nkt_frame 3 CacheList:PushBack, Data lost as it is too big, "
                                "dataLen[17], bufferLen[16]!!!");
    EXPECT_EQ(capture.Lines()[1], "CCachedFlow 2 Append node address is NULL, length[17]!");
    // Ids go on after the lost message, so later messages keep their positions.
    EXPECT_EQ(Append(flow, Message(6, 3)), 6);

    EXPECT_EQ(flow.GetCount(), 7);
    for (size_t id = 0; id < messages.size(); ++id) {
        EXPECT_EQ(Held(flow, id), messages[id]) << id;
    }
    // Reading the lost message touches nothing.
    EXPECT_EQ(Held(flow, 5), "<none>");
    char buffer[32];
    // A message without data reads as absent, for a copy as for an address.
    EXPECT_EQ(flow.GetCopy(5, buffer, sizeof buffer), -1);
    EXPECT_EQ(Held(flow, 6), Message(6, 3));
}

// 3 * perPage + 1 messages fill three index pages and open a fourth; the checked ids sit at both
// sides of the first boundary and at the first slot of the fourth page.
TEST(CCachedFlow, SecondIndexPageOpensAtTheEndOfTheFirst) {
    CCachedFlow flow(false, 0, 262144, 0);
    const int perPage = CCachedFlow::NODES_PER_PAGE;
    for (int id = 0; id < 3 * perPage + 1; ++id) {
        ASSERT_EQ(flow.Append(&id, sizeof id), id);
    }
    for (int id : {0, perPage - 1, perPage, 3 * perPage}) {
        int value = -1;
        ASSERT_EQ(flow.GetCopy(id, &value, sizeof value), static_cast<int>(sizeof value));
        EXPECT_EQ(value, id);
    }
}

// A flow that evicts as it goes holds a few index pages, however many messages went through it:
// a page goes once all its messages have left memory, and the ids go on.
TEST(CCachedFlow, IndexPagesOfMessagesThatLeftMemoryAreGivenBack) {
    // Maximum count 10, so almost every message is evicted soon after it arrives; perPage here is
    // a literal count of ids per index page.
    CCachedFlow flow(false, 10, 64, 1);
    const int perPage = 65536;
    int id = 0;
    for (; id < 2 * perPage; ++id) {
        ASSERT_EQ(flow.Append(&id, sizeof id), id);
    }
    // The baseline is taken after two pages of ids, so that the first pages are not part of the
    // measured growth.
    const long before = korv_test::ReadProcessMemory().writableKiB;
    for (; id < 40 * perPage; ++id) {
        ASSERT_EQ(flow.Append(&id, sizeof id), id);
    }
    // 38 more pages of ids go through, and writable memory must grow by less than 256 KiB, which
    // only holds if emptied index pages are released.
    EXPECT_LT(korv_test::ReadProcessMemory().writableKiB - before, 256);
    for (int held = id - 10; held < id; ++held) {
        int value = -1;
        ASSERT_EQ(flow.GetCopy(held, &value, sizeof value), static_cast<int>(sizeof value));
        EXPECT_EQ(value, held);
    }
    // The message just behind the newest ten is already gone.
    EXPECT_EQ(Held(flow, id - 11), "<none>");
}

// A message recorded without data has nothing in the cache list: evicting or freeing it must
// release nothing, or the bytes of live messages are given away and overwritten.
TEST(CCachedFlow, EvictingAMessageWithoutDataKeepsLiveMessagesIntact) {
    // Maximum count 4 and 64-byte blocks: message 1 has 200 bytes and keeps no data, while lengths
    // 1 + (id * 13) % 40 stay between 1 and 40 and always fit.
    CCachedFlow flow(false, 4, 64, 0);
    std::vector<std::string> sent;
    auto appendChecked = [&](const std::string& m) {
        ASSERT_EQ(Append(flow, m), static_cast<int>(sent.size()));
        sent.push_back(m);
    };
    appendChecked(Message(0, 5));
    appendChecked(Message(1, 200));  // too big: recorded without data
    for (int id = 2; id < 300; ++id) {
        appendChecked(Message(id, 1 + (id * 13) % 40));
        // After each append, every message still held, the last four ids, is compared with what
        // was sent; id 1 is skipped since it has nothing to read.
        for (int held = std::max(0, flow.GetCount() - 4); held < flow.GetCount(); ++held) {
            if (held != 1) {
                ASSERT_EQ(Held(flow, held), sent[held]) << "after " << id << ", message " << held;
            }
        }
    }
}

TEST(CCachedFlow, TruncateToZeroWithoutUnderFlowEmptiesIt) {
    CCachedFlow flow(false, 0, 64, 0);
    Append(flow, "one");
    Append(flow, "two");
    // Without an under-flow, truncating to zero empties the flow and the next append gets id 0
    // again.
    EXPECT_TRUE(flow.Truncate(0));
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(Held(flow, 0), "<none>");
    EXPECT_EQ(Append(flow, "three"), 0);
    EXPECT_EQ(Held(flow, 0), "three");
}

TEST(CCachedFlow, TruncateAboveZeroWithoutUnderFlowIsADesignError) {
    // The child's non-zero exit together with the absent "survived" shows that Truncate above zero
    // stops the process after printing a DesignError line that names the source file.
    auto r = korv_test::RunInChild([] {
        CCachedFlow flow(false, 0, 64, 0);
        Append(flow, "one");
        Append(flow, "two");
        flow.Truncate(1);
        printf("survived\n");
    });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("DesignError:CCachedFlow can't truncate great 0  in line ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find(" of file nkt_frame/source/flow/CachedFlow.cpp\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("survived"), std::string::npos);
}

TEST(CCachedFlow, CopyIntoATooSmallBufferStopsSilently) {
    // Copying a 10-byte message into a 4-byte buffer ends the child with a non-zero code and
    // prints nothing at all.
    auto r = korv_test::RunInChild([] {
        CCachedFlow flow(false, 0, 64, 0);
        Append(flow, "0123456789");
        char buffer[4];
        flow.GetCopy(0, buffer, sizeof buffer);
        printf("survived\n");
    });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(CCachedFlow, PhaseChangeEmptiesTheFlow) {
    CCachedFlow flow(false, 0, 64, 0);
    Append(flow, "a");
    Append(flow, "b");
    // Setting the phase the flow already has keeps its messages; a different phase empties it and
    // ids restart at 0, and setting that phase again keeps "c".
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(flow.GetCount(), 2);
    flow.SetCommPhaseNo(14934);
    EXPECT_EQ(flow.GetCommPhaseNo(), 14934);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(Append(flow, "c"), 0);
    flow.SetCommPhaseNo(14934);
    EXPECT_EQ(Held(flow, 0), "c");
}

// Counts Notify calls so that the test can compare them with accepted appends.
struct CountingListener : CFlowAppendListener {
    int calls = 0;
    void Notify() override { ++calls; }
};

TEST(CCachedFlow, AppendListenerHearsEveryAppend) {
    CCachedFlow flow(false, 0, 64, 0);
    CountingListener listener;
    flow.SetAppendListener(&listener);
    Append(flow, "a");
    Append(flow, "b");
    // Only accepted appends are heard: two successes give two calls, and the refused one adds
    // none.
    EXPECT_EQ(flow.Append("x", -1), -1);  // refused: no notice
    EXPECT_EQ(listener.calls, 2);
    flow.ClearAppendListener();
    Append(flow, "c");
    EXPECT_EQ(listener.calls, 2);
}

// Each test gets an under-flow in phase 7 that already holds three 8-byte messages with ids 0 to
// 2.
class UnderFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        under = new korv_test::CVectorFlow;
        under->SetCommPhaseNo(7);
        for (int id = 0; id < 3; ++id) {
            Append(*under, Message(id, 8));
        }
    }
    korv_test::CVectorFlow* under = nullptr;
};

TEST_F(UnderFlowTest, AttachReloadsAndOlderReadsGoBelow) {
    // On attach the flow takes over the under-flow's phase, count and counter address; reads of
    // ids 0 and 1 still succeed with a maximum of 2, which they can only do through the
    // under-flow.
    CCachedFlow flow(true, 2, 64, 0);
    EXPECT_EQ(flow.AttachUnderFlow(under), 0);
    EXPECT_EQ(flow.GetCommPhaseNo(), 7);
    EXPECT_EQ(flow.GetCount(), 3);
    EXPECT_EQ(flow.GetCountPtr(), &under->count);
    // In step: appends reach the under-flow too.
    EXPECT_EQ(Append(flow, Message(3, 8)), 3);
    EXPECT_EQ(under->GetCount(), 4);
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(Held(flow, id), Message(id, 8)) << id;
    }
    // The phase is passed down.
    flow.SetCommPhaseNo(8);
    EXPECT_EQ(under->GetCommPhaseNo(), 8);
    EXPECT_EQ(flow.GetCount(), 0);
}

TEST_F(UnderFlowTest, NothingLeavesMemoryBeforeTheUnderFlowHasIt) {
    // With the first argument false the under-flow stays at 3. Ids 3 and 4 are accepted, but id 5
    // would need id 3 evicted with a maximum of 2, and the under-flow does not hold it, so -1 is
    // returned and the count stays 5.
    CCachedFlow flow(false, 2, 64, 0);
    flow.AttachUnderFlow(under);
    // Without sync the under-flow stays at 3 while the cache runs ahead.
    EXPECT_EQ(Append(flow, Message(3, 8)), 3);
    EXPECT_EQ(Append(flow, Message(4, 8)), 4);
    EXPECT_EQ(Append(flow, Message(5, 8)), -1);
    EXPECT_EQ(flow.GetCount(), 5);
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(Held(flow, id), Message(id, 8)) << id;
    }
}

TEST_F(UnderFlowTest, TruncateCutsBothAndReloads) {
    CCachedFlow flow(true, 0, 64, 0);
    flow.AttachUnderFlow(under);
    // Truncate cuts the under-flow as well and reloads, so id 1 is gone from both.
    EXPECT_TRUE(flow.Truncate(1));
    EXPECT_EQ(flow.GetCount(), 1);
    EXPECT_EQ(under->GetCount(), 1);
    EXPECT_EQ(Held(flow, 0), Message(0, 8));
    EXPECT_EQ(Held(flow, 1), "<none>");

    // When the under-flow refuses, Truncate returns false and leaves the count as it was.
    under->refuseTruncate = true;
    EXPECT_FALSE(flow.Truncate(0));
    EXPECT_EQ(flow.GetCount(), 1);

    // The first detach hands back the under-flow and the second finds none, so the test deletes it
    // itself.
    EXPECT_EQ(flow.DetachUnderFlow(), under);
    EXPECT_EQ(flow.DetachUnderFlow(), nullptr);
    delete under;
}

TEST_F(UnderFlowTest, MessagesTheUnderFlowCannotGiveKeepTheirIds) {
    // missing = 1 makes the under-flow unable to give message 1; the flow still counts three and
    // id 2 stays id 2.
    under->missing = 1;
    CCachedFlow flow(false, 0, 64, 0);
    flow.AttachUnderFlow(under);
    EXPECT_EQ(flow.GetCount(), 3);
    EXPECT_EQ(Held(flow, 0), Message(0, 8));
    EXPECT_EQ(Held(flow, 1), "<none>");
    EXPECT_EQ(Held(flow, 2), Message(2, 8));
}

} // namespace
