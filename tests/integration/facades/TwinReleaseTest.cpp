// Two application threads that release one facade at the same moment, round after round, in
// programs with each library alone and with both: neither Release finds the facade freed under
// it, and neither looks up a loaded library by name to learn whether it runs on a library thread.
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <unistd.h>

namespace korv_test {
namespace {

struct TTwinCase {
    const char* name;
    const char* program;
    const char* facade;
};

void PrintTo(const TTwinCase& c, std::ostream* out) { *out << c.name; }

class TwinReleases : public ::testing::TestWithParam<TTwinCase> {};

TEST_P(TwinReleases, BothReturnAndNeitherLooksUpALibrary) {
    const TTwinCase& c = GetParam();
    CFrontProcess front;
    ASSERT_TRUE(front.Start());
    CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    const std::string location = front.Location();
    const TChildResult child = RunInChild([&] {
        alarm(100);
        execl(c.program, c.program, c.facade, location.c_str(), flow.Prefix().c_str(), "120",
              static_cast<char*>(nullptr));
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    EXPECT_NE(child.out.find("result rounds=120 lookups=0\n"), std::string::npos) << child.out;
}

INSTANTIATE_TEST_SUITE_P(
    OneFacade, TwinReleases,
    ::testing::Values(TTwinCase{"TradingAlone", KORV_TWIN_TRADER_PATH, "trader"},
                      TTwinCase{"MarketDataAlone", KORV_TWIN_MDUSER_PATH, "md"},
                      TTwinCase{"TradingBesideMarketData", KORV_TWIN_BOTH_PATH, "trader"},
                      TTwinCase{"MarketDataBesideTrading", KORV_TWIN_BOTH_PATH, "md"}),
    [](const ::testing::TestParamInfo<TTwinCase>& info) { return info.param.name; });

} // namespace
} // namespace korv_test
