/*
 * Exercises CFlowReader, which walks a flow by message id and hands each message to a CPackage. It
 * does this either by copying the message into the package's body or, in the zero-copy form, by
 * pointing the package's window at the flow's own memory. The tests interleave Appends with reads
 * so that queue freeing happens under the reader. They check that the id advances one per message,
 * stops at a missing message, restarts at zero after a phase change, and refuses a package with no
 * window. CCountingPackage counts ValidPackage calls to show one validation per copied message.
 */
#include "flow/FlowReader.h"

#include "FlowTestHelpers.h"
#include "flow/QueueCachedFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::Append;
using korv_test::Message;

namespace {

// Counts the validations the reader asks for.
class CCountingPackage : public CPackage {
public:
    // Returns the base result unchanged, so counting never alters whether a package is valid.
    int ValidPackage() override {
        ++validations;
        return CPackage::ValidPackage();
    }
    int validations = 0;
};

std::string Window(const CPackage& package) {
    return std::string(package.Address(), package.Length());
}

// Reads by copy into a reused sending package, as the publish end point does.
bool ReadCopy(CFlowReader& reader, CPackage& package, std::string* out) {
    package.OpenBody();
    // OpenBody above resets the window to the whole body, since after a read the window covers
    // only the last message's bytes.
    if (!reader.GetNext(&package, false)) {
        return false;
    }
    *out = Window(package);
    return true;
}

TEST(CFlowReader, WithoutAFlowThereIsNothing) {
    CFlowReader reader;
    CPackage package;
    package.ConstructAllocate(64, 16);
    EXPECT_EQ(reader.GetId(), 0);
    EXPECT_FALSE(reader.GetNext(&package, false));
    EXPECT_FALSE(reader.GetNext(&package, true));
}

TEST(CFlowReader, CopyingFormSeesEveryMessageInOrder) {
    CQueueCachedFlow flow(false, 10000, 256, 1);
    CFlowReader reader;
    EXPECT_EQ(reader.AttachFlow(&flow, 0), 0);
    CCountingPackage package;
    package.ConstructAllocate(4032, 1000);

    std::vector<std::string> sent;
    std::vector<std::string> seen;
    std::string message;
    // Appends and reads interleave, so queue frees and block reuse happen under the reader.
    for (int round = 0; round < 200; ++round) {
        // round % 4 gives 0, 1, 2 or 3 appends, 50 rounds each over 200, so 300 messages are sent
        // and some rounds read nothing new.
        for (int k = 0; k < round % 4; ++k) {
            sent.push_back(Message(static_cast<int>(sent.size()), 1 + (round * 17 + k) % 90));
            ASSERT_GE(Append(flow, sent.back()), 0);
        }
        while (ReadCopy(reader, package, &message)) {
            seen.push_back(message);
        }
        // After draining, the id is one past the last message read, which equals the number sent.
        ASSERT_EQ(reader.GetId(), static_cast<int>(sent.size()));
    }
    EXPECT_EQ(seen, sent);
    EXPECT_EQ(package.validations, static_cast<int>(sent.size()));
    // The body of the package is still there for the next message.
    package.OpenBody();
    EXPECT_EQ(package.Length(), 4032);
}

TEST(CFlowReader, ZeroCopyFormLendsTheFlowsOwnMemory) {
    CQueueCachedFlow flow(false, 10000, 256, 1);
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;  // no buffer of its own

    std::vector<std::string> sent;
    for (int round = 0; round < 200; ++round) {
        for (int k = 0; k < round % 4; ++k) {
            sent.push_back(Message(static_cast<int>(sent.size()), 1 + (round * 13 + k) % 90));
            ASSERT_GE(Append(flow, sent.back()), 0);
        }
        while (reader.GetNext(&package, true)) {
            // GetId has already moved past the message just lent, so the lent id is one less.
            int id = reader.GetId() - 1;
            void* address = nullptr;
            // The qualified call uses the cached flow's own GetAddress, which leaves the queue's
            // read position where the reader put it.
            ASSERT_EQ(flow.CCachedFlow::GetAddress(id, &address), package.Length());
            EXPECT_EQ(package.Address(), address);
            ASSERT_EQ(Window(package), sent[id]);
            // The lent message survives the appends that follow it until the next read.
            if (id % 3 == 0) {
                sent.push_back("a");
                sent.push_back("b");
                Append(flow, "a");
                Append(flow, "b");
                ASSERT_EQ(Window(package), sent[id]);
            }
        }
    }
    EXPECT_EQ(reader.GetId(), static_cast<int>(sent.size()));
}

TEST(CFlowReader, StartsAtTheGivenIdAndStopsAtAMissingMessage) {
    CCachedFlow flow(false, 3, 64, 0);
    for (int id = 0; id < 5; ++id) {
        Append(flow, Message(id, 6));
    }
    CFlowReader reader;
    CPackage package;
    package.ConstructAllocate(64, 0);
    std::string message;
    reader.AttachFlow(&flow, 0);
    EXPECT_FALSE(ReadCopy(reader, package, &message));  // id 0 was evicted
    EXPECT_EQ(reader.GetId(), 0);

    // Jumping to id 3 skips the evicted messages; a successful read then moves the id to 4.
    reader.SetId(3);
    ASSERT_TRUE(ReadCopy(reader, package, &message));
    EXPECT_EQ(message, Message(3, 6));
    EXPECT_EQ(reader.GetId(), 4);
}

TEST(CFlowReader, ANewPhaseRestartsTheReaderAtZero) {
    CQueueCachedFlow flow(false, 0, 64, 0);
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;
    package.ConstructAllocate(64, 8);
    std::string message;
    Append(flow, "old0");
    Append(flow, "old1");
    ASSERT_TRUE(ReadCopy(reader, package, &message));
    ASSERT_TRUE(ReadCopy(reader, package, &message));
    EXPECT_EQ(reader.GetId(), 2);

    // After the phase change the reader's id 2 no longer applies; it starts again at id 0, where
    // new0 is.
    flow.SetCommPhaseNo(2);
    Append(flow, "new0");
    ASSERT_TRUE(ReadCopy(reader, package, &message));
    EXPECT_EQ(message, "new0");
    EXPECT_EQ(reader.GetId(), 1);
    EXPECT_FALSE(ReadCopy(reader, package, &message));
}

TEST(CFlowReader, APackageWithoutAWindowTakesNoCopy) {
    CCachedFlow flow(false, 0, 64, 0);
    Append(flow, "x");
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;
    // A package with no buffer has no window to copy into, so nothing is read and the id stays 0.
    EXPECT_FALSE(reader.GetNext(&package, false));
    EXPECT_EQ(reader.GetId(), 0);
    EXPECT_FALSE(reader.GetNext(nullptr, true));
}

} // namespace
