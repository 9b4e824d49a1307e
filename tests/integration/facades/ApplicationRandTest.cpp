// The process's rand() sequence belongs to the application: facades of both libraries, started
// and connected, leave it where the application's own seed put it.
#include "ConnectedSpis.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace korv_test {
namespace {

using ApplicationRandTest = CFrontTest;

TEST_F(ApplicationRandTest, SeededSequenceGoesOnAcrossStartedFacades) {
    const unsigned seed = 20261217;
    srand(seed);
    std::vector<int> expected;
    for (int i = 0; i < 8; i++) {
        expected.push_back(rand());
    }

    srand(seed);
    std::vector<int> drawn;
    for (int i = 0; i < 4; i++) {
        drawn.push_back(rand());
    }
    CTraderConnectedSpi traderSpi;
    CKorvFtdcTraderApi* trader =
        CKorvFtdcTraderApi::CreateFtdcTraderApi((FlowPath() + "t").c_str());
    trader->RegisterSpi(&traderSpi);
    trader->RegisterFront(&address[0]);
    trader->RegisterQryFront(&address[0]);
    trader->Init();
    CMduserConnectedSpi mduserSpi;
    CKorvFtdcMduserApi* mduser =
        CKorvFtdcMduserApi::CreateFtdcMduserApi((FlowPath() + "m").c_str());
    mduser->RegisterSpi(&mduserSpi);
    mduser->RegisterFront(&address[0]);
    mduser->Init();
    // Every thread of both libraries has started by now: each connection's, the connect threads.
    const bool connected = traderSpi.WaitConnected() && mduserSpi.WaitConnected();
    for (int i = 0; i < 4; i++) {
        drawn.push_back(rand());
    }
    trader->Release();
    mduser->Release();
    ASSERT_TRUE(connected);
    EXPECT_EQ(drawn, expected);
}

} // namespace
} // namespace korv_test
