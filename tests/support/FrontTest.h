// A test against a freshly started loopback test front, with a flow folder of its own that goes,
// with everything in it, when the test ends.
#pragma once

#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korv_test {

class CFrontTest : public ::testing::Test {
protected:
    // The front's command-line options, for a test that needs other than the defaults.
    virtual std::vector<std::string> FrontOptions() const { return {}; }

    void SetUp() override {
        ASSERT_TRUE(front.Start(FrontOptions()));
        address = front.Location();
        ASSERT_TRUE(flow.Made());
    }
    // The flow path a facade is given: the folder with its separator.
    std::string FlowPath() const { return flow.Prefix(); }

    CFrontProcess front;
    CFlowDirectory flow;
    std::string address;
};

} // namespace korv_test
