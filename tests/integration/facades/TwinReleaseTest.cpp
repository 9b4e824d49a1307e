// Two application threads that release one facade at the same moment, round after round, in
// programs with each library alone and with both, either both under way inside the library or
// leaving a plain barrier beside a stray thread that goes on calling the facade: neither Release
// finds the facade freed under it, neither looks up a loaded library by name to learn whether it
// runs on a library thread, and every call made on the pointer afterwards answers as a stopped
// facade does.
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
    const char* way;
    const char* rounds;
};

void PrintTo(const TTwinCase& c, std::ostream* out) { *out << c.name; }

class TwinReleases : public ::testing::TestWithParam<TTwinCase> {};

TEST_P(TwinReleases, BothReturnNeitherLooksUpALibraryAndThePointerStaysSafe) {
    const TTwinCase& c = GetParam();
    CFrontProcess front;
    ASSERT_TRUE(front.Start());
    CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    const std::string location = front.Location();
    // The program ends itself when a round is stuck, so its time follows the rounds it does.
    const TChildResult child = RunInChild([&] {
        execl(c.program, c.program, c.facade, c.way, location.c_str(), flow.Prefix().c_str(),
              c.rounds, static_cast<char*>(nullptr));
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    const std::string result = std::string("result rounds=") + c.rounds + " lookups=0 wrong=0\n";
    EXPECT_NE(child.out.find(result), std::string::npos) << child.out;
}

INSTANTIATE_TEST_SUITE_P(
    OneFacade, TwinReleases,
    ::testing::Values(
        TTwinCase{"TradingAlone", KORV_TWIN_TRADER_PATH, "trader", "held", "120"},
        TTwinCase{"MarketDataAlone", KORV_TWIN_MDUSER_PATH, "md", "held", "120"},
        TTwinCase{"TradingBesideMarketData", KORV_TWIN_BOTH_PATH, "trader", "held", "120"},
        TTwinCase{"MarketDataBesideTrading", KORV_TWIN_BOTH_PATH, "md", "held", "120"},
        TTwinCase{"TradingAloneFromABarrier", KORV_TWIN_TRADER_PATH, "trader", "barrier", "400"},
        TTwinCase{"MarketDataAloneFromABarrier", KORV_TWIN_MDUSER_PATH, "md", "barrier", "400"},
        TTwinCase{"TradingBesideMarketDataFromABarrier", KORV_TWIN_BOTH_PATH, "trader", "barrier",
                  "400"},
        TTwinCase{"MarketDataBesideTradingFromABarrier", KORV_TWIN_BOTH_PATH, "md", "barrier",
                  "400"}),
    [](const ::testing::TestParamInfo<TTwinCase>& info) { return info.param.name; });

} // namespace
} // namespace korv_test
