#include "korvuserapi/FtdcUserSubscriber.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One step of a script: move the clock on by advance seconds, then make count requests, each
// expected to give result.
struct TStep {
    int advance;
    int count;
    int result;
};

struct TFlowCase {
    const char* name;
    uint16_t topic;
    bool marketData;
    std::vector<TStep> steps;
};

const TFlowCase kFlowCases[] = {
    {"TradeWindowOf100", 1, false, {{0, 100, 0}, {0, 1, -2}, {5, 1, -2}}},
    {"QueryRateOf5PerSecond", 4, false, {{0, 5, 0}, {0, 1, -3}, {1, 5, 0}}},
    // A whole second boundary resets the count: five at the end of one second and five at the
    // start of the next are all admitted, however close together.
    {"QuerySecondsAreNotSliding", 4, false, {{0, 5, 0}, {1, 5, 0}, {0, 1, -2}}},
    {"QueryWindowOf10", 4, false, {{0, 5, 0}, {1, 5, 0}, {1, 1, -2}, {28, 1, -2}}},
    // Age 30 is still young; from 31 on each request gives up the one oldest entry, and only
    // while the oldest is that old.
    {"QueryExpiryAfter30Seconds",
     4,
     false,
     {{0, 5, 0}, {1, 5, 0}, {29, 1, -2}, {1, 1, 0}, {0, 4, 0}, {0, 1, -2}}},
    {"RateRefusalsRecordNothingInTheWindow", 4, false, {{0, 5, 0}, {0, 5, -3}, {1, 5, 0}, {0, 1, -2}}},
    {"OtherTopicsAreNeverLimited", 7, false, {{0, 2000, 0}}},
    {"MarketDataTradeTopicHasNoLimits", 1, true, {{0, 1000, 0}}},
    {"MarketDataQueryTopicHasNoLimits", 4, true, {{0, 1000, 0}}},
};

// Names the case in test listings; the default would print the case's bytes.
void PrintTo(const TFlowCase& c, std::ostream* os) { *os << c.name; }

class FlowControlTest : public ::testing::TestWithParam<TFlowCase> {};

TEST_P(FlowControlTest, AdmitsAsTheScriptSays) {
    korv_test::CManualClock clock(1000 * 1000000LL, 0);
    const TFlowCase& c = GetParam();
    CFtdcUserSubscriber subscriber(nullptr, nullptr, c.topic, c.marketData);
    int request = 0;
    for (const TStep& step : c.steps) {
        clock.AdvanceMicroseconds(step.advance * 1000000LL);
        for (int i = 0; i < step.count; ++i, ++request) {
            ASSERT_EQ(subscriber.CheckFlowControl(), step.result) << "request " << request;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, FlowControlTest, ::testing::ValuesIn(kFlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rate counts whole seconds of the wall clock, whose boundaries lie apart from the monotonic
// clock's; a wall clock that is set never holds requests back for more than one second.
TEST(FlowControl, RateCountsWallClockSecondsAndSurvivesClockSteps) {
    struct TWallStep {
        int64_t advance;  // both clocks, microseconds
        int64_t wallStep; // the wall clock alone, microseconds
        int count;
        int result;
    };
    struct TCase {
        const char* name;
        int64_t monotonic; // start, microseconds
        int64_t wall;
        std::vector<TWallStep> steps;
    };
    const int64_t kWall = 1700000000LL * 1000000;
    const TCase cases[] = {
        {"FiveBeforeAndFiveAfterAWallSecondBoundary",
         5000 * 1000000LL, kWall + 843000,
         {{0, 0, 5, 0}, {200000, 0, 5, 0}}},
        {"TenInOneWallSecondAcrossAMonotonicBoundary",
         5000 * 1000000LL + 843000, kWall + 100000,
         {{0, 0, 5, 0}, {200000, 0, 1, -3}, {300000, 0, 4, -3}, {400000, 0, 5, 0}}},
        {"WallStepsBackWithinItsSecond",
         5000 * 1000000LL, kWall + 50000,
         {{0, 0, 5, 0}, {900000, 0, 1, -3}, {0, -900000, 1, -3}, {100000, 0, 5, 0}}},
        {"WallStepsBackSeconds",
         5000 * 1000000LL, kWall + 500000,
         {{0, 0, 5, 0}, {0, -10 * 1000000LL, 5, 0}, {0, 0, 1, -3}}},
        {"WallStepsForward",
         5000 * 1000000LL, kWall + 500000,
         {{0, 0, 5, 0}, {0, 3600 * 1000000LL, 5, 0}, {0, 0, 1, -3}}},
    };
    for (const TCase& c : cases) {
        korv_test::CManualClock clock(c.monotonic, c.wall);
        CFtdcUserSubscriber subscriber(nullptr, nullptr, 4);
        subscriber.SetWindow(1000);
        int request = 0;
        for (const TWallStep& step : c.steps) {
            clock.AdvanceMicroseconds(step.advance);
            clock.StepWallMicroseconds(step.wallStep);
            for (int i = 0; i < step.count; ++i, ++request) {
                ASSERT_EQ(subscriber.CheckFlowControl(), step.result)
                    << c.name << ", request " << request;
            }
        }
    }
}

// Expiry is an age: setting the wall clock neither ages nor rejuvenates an unanswered query.
TEST(FlowControl, QueryExpiryIgnoresTheWallClock) {
    korv_test::CManualClock clock(100 * 1000000LL, 1700000000LL * 1000000);
    CFtdcUserSubscriber subscriber(nullptr, nullptr, 4);
    subscriber.SetPerSecond(100);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(subscriber.CheckFlowControl(), 0);
    }
    clock.StepWallMicroseconds(3600 * 1000000LL);
    EXPECT_EQ(subscriber.CheckFlowControl(), -2);
    clock.AdvanceMicroseconds(31 * 1000000LL);
    clock.StepWallMicroseconds(-7200 * 1000000LL);
    EXPECT_EQ(subscriber.CheckFlowControl(), 0);
}

TEST(FlowControl, TradeRateRefusesThe501stRequestOfOneSecond) {
    korv_test::CManualClock clock(50 * 1000000LL, 0);
    CFtdcUserSubscriber subscriber(nullptr, nullptr, 1);
    subscriber.SetWindow(1000);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(subscriber.CheckFlowControl(), 0) << i;
    }
    EXPECT_EQ(subscriber.CheckFlowControl(), -3);
    EXPECT_EQ(subscriber.GetUnansweredCount(), 500);
}

TEST(FlowControl, ExpiredEntryStaysRemovedWhenTheRateThenRefuses) {
    korv_test::CManualClock clock(0, 0);
    CFtdcUserSubscriber subscriber(nullptr, nullptr, 4);
    subscriber.SetPerSecond(20);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(subscriber.CheckFlowControl(), 0);
    }
    clock.AdvanceMicroseconds(31 * 1000000LL);
    subscriber.SetPerSecond(1);
    ASSERT_EQ(subscriber.CheckFlowControl(), 0);   // one old entry dropped, this one recorded
    EXPECT_EQ(subscriber.CheckFlowControl(), -3);  // another old entry dropped, then the rate
    EXPECT_EQ(subscriber.GetUnansweredCount(), 9);
}

TEST(FlowControl, ClearEmptiesTheWindowAndTheSecondButKeepsTheLimits) {
    korv_test::CManualClock clock(7 * 1000000LL, 0);
    CFtdcUserSubscriber subscriber(nullptr, nullptr, 4);
    subscriber.SetWindow(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(subscriber.CheckFlowControl(), 0);
    }
    ASSERT_EQ(subscriber.CheckFlowControl(), -2);
    subscriber.Clear();
    EXPECT_EQ(subscriber.GetUnansweredCount(), 0);
    EXPECT_EQ(subscriber.GetWindow(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(subscriber.CheckFlowControl(), 0);
    }
    EXPECT_EQ(subscriber.CheckFlowControl(), -2);
}

TEST(FlowControl, DefaultsByTopicAndVariant) {
    struct TRow {
        uint16_t topic;
        bool marketData;
        int window;
        int perSecond;
    } rows[] = {
        {1, false, 100, 500},
        {4, false, 10, 5},
        {1, true, 0x7FFFFFFF, 0x7FFFFFFF},
        {4, true, 0x7FFFFFFF, 0x7FFFFFFF},
        {2, false, 0, 0},
        {2, true, 0, 0},
    };
    for (const TRow& row : rows) {
        CFtdcUserSubscriber subscriber(nullptr, nullptr, row.topic, row.marketData);
        EXPECT_EQ(subscriber.GetWindow(), row.window) << row.topic << row.marketData;
        EXPECT_EQ(subscriber.GetPerSecond(), row.perSecond) << row.topic << row.marketData;
        EXPECT_EQ(subscriber.GetResumeType(), 1);
        EXPECT_EQ(subscriber.GetSequenceSeries(), row.topic);
        EXPECT_EQ(subscriber.GetTopicID(), row.topic);
    }
}

TEST(Subscriber, NewPhaseResetsTheReceivedCountOnlyWhenItDiffers) {
    CFtdcUserSubscriber subscriber(nullptr, nullptr, 2);
    subscriber.SetReceivedCount(42);
    subscriber.SetCommPhaseNo(0);
    EXPECT_EQ(subscriber.GetReceivedCount(), 42);
    subscriber.SetCommPhaseNo(16000);
    EXPECT_EQ(subscriber.GetReceivedCount(), 0);
    subscriber.SetReceivedCount(5);
    subscriber.SetCommPhaseNo(16000);
    EXPECT_EQ(subscriber.GetReceivedCount(), 5);
}

} // namespace
