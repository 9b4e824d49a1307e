/*
 * Tests the dialog flow, an append-only store whose entries keep the ids 0, 1, 2 and so on in
 * append order. Reading an entry with GetCopy counts as sending it, and later appends may then
 * free entries that have been read. A full flow refuses new entries with -1 rather than dropping
 * unsent ones. An attached listener is woken after the count already includes the new entry, and
 * Truncate(0) resets ids to start at 0 again.
 */
#include "korvuserapi/FtdcUserDialogFlow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int AppendText(CFtdcUserDialogFlow& flow, const std::string& text) {
    return flow.Append(text.data(), static_cast<int>(text.size()));
}

std::string Copy(CFtdcUserDialogFlow& flow, int id) {
    char buffer[64];
    int length = flow.GetCopy(id, buffer, sizeof buffer);
    return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
}

// Records what the flow's own count was when it woke its listener.
class CCountingListener : public varno_nkt::CFlowAppendListener {
public:
    explicit CCountingListener(CFtdcUserDialogFlow* flow) : m_flow(flow) {}
    void Notify() override { seen.push_back(m_flow->GetCount()); }
    std::vector<int> seen;

private:
    CFtdcUserDialogFlow* m_flow;
};

TEST(DialogFlow, AppendsInOrderAndCountsThem) {
    CFtdcUserDialogFlow flow;
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(AppendText(flow, "first"), 0);
    EXPECT_EQ(AppendText(flow, "second"), 1);
    EXPECT_EQ(flow.GetCount(), 2);
    EXPECT_EQ(Copy(flow, 0), "first");
    EXPECT_EQ(Copy(flow, 1), "second");
    void* address = nullptr;
    EXPECT_EQ(flow.GetAddress(1, &address), 6);
    EXPECT_EQ(std::string(static_cast<char*>(address), 6), "second");
}

// Filling ids 0 to MAX_ENTRIES-1 and then getting -1 shows that a full flow refuses the newcomer
// and keeps entry 0.
TEST(DialogFlow, RefusesWhileTenThousandEntriesAreHeldInsteadOfEvictingOne) {
    CFtdcUserDialogFlow flow;
    for (int i = 0; i < CFtdcUserDialogFlow::MAX_ENTRIES; ++i) {
        ASSERT_EQ(AppendText(flow, "r" + std::to_string(i)), i);
    }
    EXPECT_EQ(AppendText(flow, "one too many"), -1);
    EXPECT_EQ(flow.GetCount(), CFtdcUserDialogFlow::MAX_ENTRIES);
    // The oldest unsent request is still there to be sent.
    EXPECT_EQ(Copy(flow, 0), "r0");

    // Once the reader has sent entries, a full flow takes requests again.
    for (int i = 0; i < 20; ++i) {
        // Reading ids 0 to 19 marks them as sent, which lets the next append reuse their room
        // while still getting id MAX_ENTRIES.
        Copy(flow, i);
    }
    EXPECT_EQ(AppendText(flow, "room again"), CFtdcUserDialogFlow::MAX_ENTRIES);
    EXPECT_EQ(Copy(flow, CFtdcUserDialogFlow::MAX_ENTRIES), "room again");
}

// After 30 appends and a read of id 24, one more append leaves 21 entries held, and the new entry
// is still reached by its absolute id 30.
TEST(DialogFlow, ReadEntriesAreFreedByLaterAppends) {
    CFtdcUserDialogFlow flow;
    for (int i = 0; i < 30; ++i) {
        AppendText(flow, "x");
    }
    EXPECT_EQ(flow.GetHeldCount(), 30);
    Copy(flow, 24);
    AppendText(flow, "y");
    EXPECT_EQ(flow.GetHeldCount(), 21);
    EXPECT_EQ(Copy(flow, 30), "y");
}

// Each Notify reads GetCount, so the recorded 1 and 2 show the entry was counted before the
// listener ran.
TEST(DialogFlow, WakesItsListenerOnlyOnceTheNewEntryIsCounted) {
    CFtdcUserDialogFlow flow;
    CCountingListener listener(&flow);
    flow.SetAppendListener(&listener);
    AppendText(flow, "a");
    AppendText(flow, "b");
    EXPECT_EQ(listener.seen, (std::vector<int>{1, 2}));
    flow.ClearAppendListener();
    AppendText(flow, "c");
    EXPECT_EQ(listener.seen.size(), 2u);
}

TEST(DialogFlow, TruncateToZeroEmptiesIt) {
    CFtdcUserDialogFlow flow;
    AppendText(flow, "a");
    EXPECT_TRUE(flow.Truncate(0));
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(AppendText(flow, "b"), 0);
}

} // namespace
