#include "flow/FlowReader.h"

#include "FlowTestHelpers.h"
#include "flow/Package.h"

#include <gtest/gtest.h>

#include <string>

using namespace varno_nkt;
using korv_test::Message;

namespace {

// Counts ValidPackage calls, which the reader makes after every read.
class CCountingPackage : public CPackage {
public:
    int ValidPackage() override {
        validations++;
        return CPackage::ValidPackage();
    }
    int validations = 0;
};

std::string Window(const CPackage& package) {
    return std::string(package.Address(), static_cast<size_t>(package.Length()));
}

} // namespace

TEST(FlowReaderTest, CopiesMessagesInOrderFromTheStartId) {
    CCachedFlow flow(false, 0, 4096, 2);
    for (int id = 0; id < 4; ++id) {
        korv_test::Append(flow, Message(id, 10 + id));
    }
    CFlowReader reader;
    CCountingPackage package;
    package.ConstructAllocate(100, 8);
    EXPECT_FALSE(reader.GetNext(&package, false)) << "no flow attached";

    reader.AttachFlow(&flow, 1);
    for (int id = 1; id < 4; ++id) {
        package.OpenBody();
        ASSERT_TRUE(reader.GetNext(&package, false));
        EXPECT_EQ(Window(package), Message(id, 10 + id));
        EXPECT_EQ(reader.GetId(), id + 1);
    }
    package.OpenBody();
    EXPECT_FALSE(reader.GetNext(&package, false));
    EXPECT_EQ(reader.GetId(), 4);
    EXPECT_EQ(package.validations, 3);
}

TEST(FlowReaderTest, ZeroCopyLaysTheWindowOverTheFlow) {
    CCachedFlow flow(false, 0, 4096, 2);
    korv_test::Append(flow, Message(0, 20));
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;
    ASSERT_TRUE(reader.GetNext(&package, true));
    void* address = nullptr;
    ASSERT_EQ(flow.GetAddress(0, &address), 20);
    EXPECT_EQ(package.Address(), address);
    EXPECT_EQ(package.Length(), 20);
}

TEST(FlowReaderTest, NewPhaseRestartsAtTheFirstMessage) {
    CCachedFlow flow(false, 0, 4096, 2);
    korv_test::Append(flow, Message(0, 5));
    korv_test::Append(flow, Message(1, 5));
    CFlowReader reader;
    reader.AttachFlow(&flow, 2);
    CPackage package;
    package.ConstructAllocate(64, 0);

    flow.SetCommPhaseNo(3);
    korv_test::Append(flow, Message(7, 6));
    package.OpenBody();
    ASSERT_TRUE(reader.GetNext(&package, false));
    EXPECT_EQ(Window(package), Message(7, 6));
    EXPECT_EQ(reader.GetId(), 1);
}
