// The response log replaced from an application thread while the reactor thread writes it.
#include "korvuserapi/EngineProbe.h"

#include "event/SelectReactor.h"
#include "support/RawPeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace korv_test;

namespace {

// Reads the file in binary mode, one entry per line with the newline dropped. A file that was
// never created gives an empty vector, because the first getline already fails.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The log is swapped between the two files every tenth return, 30 times in all, while the reactor
// thread writes returns into it. The test passes only if each return is one whole line in exactly
// one of the two files.
TEST(ResponseLogSwap, EveryLineLandsWholeInOneOfTheFiles) {
    CRawListener listener;
    ASSERT_TRUE(listener.Ok());
    // A file-name prefix rather than a directory; the pid keeps concurrent runs from sharing
    // files.
    const std::string dir = ::testing::TempDir() + "korv_swap_" + std::to_string(getpid()) + "_";
    const std::string logs[2] = {dir + "a.log", dir + "b.log"};
    // Stale files from an earlier run would add lines to the count.
    for (const std::string& log : logs) {
        unlink(log.c_str());
    }
    CKorvFtdcUserApi* api =
        new CFtdcUserApiImpl(new varno_nkt::CSelectReactor(), dir.c_str(), "TraderApi", false);
    CRecordingSpi spi;
    api->RegisterSpi(&spi);
    std::string front = "tcp://127.0.0.1:" + std::to_string(listener.Port());
    api->RegisterFront(&front[0]);
    // Opened before Init, so the first returns already have a log to land in.
    ASSERT_EQ(api->OpenResponseLog(logs[0].c_str()), 0);
    api->Init(1);
    std::unique_ptr<CRawPeer> peer = listener.Accept(5000);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(spi.WaitFor("OnFrontConnected"));

    // Returns on a topic without subscriber go through the response road to the dispatcher.
    constexpr int kReturns = 300;
    CFTDKorvTradeField trade;
    strcpy(trade.InvestorID, "investor");
    for (int i = 0; i < kReturns; i++) {
        TFtdcPackage p = Package(0x5042, 'L', 0, static_cast<uint32_t>(i + 1), 9);
        trade.UserOrderLocalID = i;
        p.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(trade));
        ASSERT_TRUE(peer->SendPackage(p));
        // The target alternates every ten sends: i=0 reopens a.log, i=10 goes to b.log, i=20 back
        // to a.log, up to i=290.
        if (i % 10 == 0) {
            EXPECT_EQ(api->OpenResponseLog(logs[(i / 10) % 2].c_str()), 0);
        }
    }
    // Reading starts only after all 300 callbacks and Release, so the reactor no longer writes the
    // files being read.
    ASSERT_TRUE(spi.WaitFor("OnRtnTrade", kReturns, 10000));
    api->Release();

    size_t total = 0;
    for (const std::string& log : logs) {
        for (const std::string& line : FileLines(log)) {
            // A line cut apart by a swap would lack the callback and field tag or miss the closing
            // bracket.
            EXPECT_NE(line.find(",OnRtnTrade,[CFTDKorvTradeField,"), std::string::npos) << line;
            EXPECT_EQ(line.back(), ']') << line;
            total++;
        }
        unlink(log.c_str());
    }
    // The lines of both files must add up to exactly 300, so no line is lost or written twice.
    EXPECT_EQ(total, static_cast<size_t>(kReturns));
    unlink((dir + "TraderApiresume.con").c_str());
}

} // namespace
