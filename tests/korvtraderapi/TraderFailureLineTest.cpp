// The lines a trading facade prints for a place it cannot use: its two connections try the same
// place when the trading and query fronts share an address, and the facade tells it once.
#include "KorvFtdcTraderApi.h"
#include "event/PrintedTexts.h"
#include "support/FlowDirectory.h"
#include "support/LoopbackPorts.h"
#include "support/OutputText.h"
#include "support/ReportCapture.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korv_test {
namespace {

struct TFailureCase {
    const char* what;
    std::string location;
    std::string host;   // as the attempt's report names it
    int port;
    std::string line;
};

std::string Line(const char* format, const std::string& location, const char* reason) {
    char line[512];
    snprintf(line, sizeof line, format, location.c_str(), reason);
    return line;
}

// Two facades on one flow folder, each with both fronts at the place: the line once per facade,
// not once per connection, however many passes the facades make.
TEST(TraderFailureLine, APlaceBothConnectionsTryIsToldOncePerFacade) {
    CRefusingPort refusing;
    const int port = refusing.Port();
    const std::string named = "tcp://localhost:" + std::to_string(port);
    const std::string v6 = "tcp://[::1]:" + std::to_string(port);
    const std::vector<TFailureCase> cases = {
        {"refused", refusing.Location(), "127.0.0.1", port,
         Line(varno_nkt::text::kConnectFailedLine, refusing.Location(), "Connection refused")},
        {"host name", named, "localhost", port,
         Line(varno_nkt::text::kHostNotDottedLine, named, "")},
        {"IPv6 literal", v6, "[::1]", port, Line(varno_nkt::text::kHostNotDottedLine, v6, "")},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory flow;
        ASSERT_TRUE(flow.Made());
        CReportCapture reports;
        CStdoutCapture capture;
        std::string address = c.location;
        std::vector<CKorvFtdcTraderApi*> facades;
        for (int i = 0; i < 2; ++i) {
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.Prefix().c_str());
            api->RegisterFront(&address[0]);
            api->RegisterQryFront(&address[0]);
            api->Init();
            facades.push_back(api);
        }
        // Each attempt is reported after its failure has been told: two attempts per facade.
        const std::string attempt = "Connect to " + c.host + ":" + std::to_string(c.port) + " Error";
        const bool tried = WaitFor([&] { return CountOf(reports.Joined(), attempt) >= 4; });
        for (CKorvFtdcTraderApi* api : facades) {
            api->Release();
        }
        const std::string out = capture.Finish();
        ASSERT_TRUE(tried) << reports.Joined();
        EXPECT_EQ(CountOf(out, c.line), 2u) << out;
        EXPECT_EQ(CountOf(out, "Invalid port"), 0u) << out;
    }
}

} // namespace
} // namespace korv_test
