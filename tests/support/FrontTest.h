// A test against a freshly started loopback test front, with a flow folder of its own that goes,
// with everything in it, when the test ends.
#pragma once

#include "support/FrontProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korv_test {

class CFrontTest : public ::testing::Test {
protected:
    // The front's command-line options, for a test that needs other than the defaults.
    virtual std::vector<std::string> FrontOptions() const { return {}; }

    void SetUp() override {
        ASSERT_TRUE(front.Start(FrontOptions()));
        address = front.Location();
        char folder[] = "/tmp/korv-front-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        flowDir = folder;
    }
    void TearDown() override {
        if (!flowDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(flowDir, ignored);
        }
    }
    // The flow path a facade is given: the folder with its separator.
    std::string FlowPath() const { return flowDir + "/"; }

    CFrontProcess front;
    std::string flowDir;
    std::string address;
};

} // namespace korv_test
