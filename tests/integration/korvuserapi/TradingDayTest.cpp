// The trading day is rewritten by the reactor thread that takes the login answers while other
// threads (the application, the other engine's reactor) read it.
#include "korvuserapi/BaseEngineKit.h"
#include "korvuserapi/EngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // More distinct days than a small ring of places holds, met again and again.
    std::vector<std::string> days;
    for (int n = 0; n < 100; ++n) {
        days.push_back(std::to_string(20240108 + n * 10001));
    }
    std::vector<TBytes> answers;
    for (const std::string& day : days) {
        CFTDKorvRspUserLoginField login;
        strcpy(login.TradingDay, day.c_str());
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
                if (std::find(days.begin(), days.end(), copy) == days.end() ||
                    strncmp(text, copy, 8) != 0) {
                    ++torn;
                }
            }
        });
    }
    for (int i = 1; i <= 600; ++i) {
        CReceived answer(answers[i % 3 == 0 ? (i * 37) % 100 : i % 100]);
        engine->HandleResponse(answer.Get(), nullptr);
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_STREQ(engine->GetTradingDay(), days[600 % 100].c_str());
    engine->Release();
    std::system(("rm -rf " + path).c_str());
}

} // namespace
