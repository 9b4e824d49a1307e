// The trading day is rewritten by the reactor thread that takes the login answers while other
// threads (the application, the other engine's reactor) read it.
#include "korvuserapi/BaseEngineKit.h"
#include "korvuserapi/EngineProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace korv_test;

namespace {

TEST(TradingDay, ReadersNeverSeeADayHalfWritten) {
    char pattern[] = "/tmp/korv_tradingdayXXXXXX";
    const std::string path = std::string(mkdtemp(pattern)) + "/";
    auto* engine = new CBaseTestEngine(path, "TraderApi");
    const char* const days[] = {"20240108", "19991231"};
    std::vector<TBytes> answers;
    for (const char* day : days) {
        CFTDKorvRspUserLoginField login;
        strcpy(login.TradingDay, day);
        TFtdcPackage answer = Package(0x5011, 'L', 1);
        answer.Add(FieldIdOf<CFTDKorvRspUserLoginField>(), WireOf(login));
        answer.Add(FieldIdOf<CFTDKorvRspInfoField>(), InfoBytes(0, ""));
        answers.push_back(EncodeFtdc(answer));
    }
    CReceived first(answers[0]);
    ASSERT_GT(first.Valid(), 0);
    engine->HandleResponse(first.Get(), nullptr);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // As the chained query login does: take the text, then copy it.
                const char* text = engine->GetTradingDay();
                char copy[9] = {0};
                memcpy(copy, text, 8);
                if (strcmp(copy, days[0]) != 0 && strcmp(copy, days[1]) != 0) {
                    ++torn;
                }
            }
        });
    }
    for (int i = 1; i <= 500; ++i) {
        CReceived answer(answers[i % 2]);
        engine->HandleResponse(answer.Get(), nullptr);
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_STREQ(engine->GetTradingDay(), days[0]);
    engine->Release();
    std::system(("rm -rf " + path).c_str());
}

} // namespace
