/*
 * Checks that level indices 0 to 6 map to the same seven names through the shared instance, a
 * separately built monitor and the static lookup. Indices outside that range give an empty string.
 */
#include "event/EventMonitor.h"

#include <gtest/gtest.h>

using namespace varno_nkt;

namespace {

TEST(EventMonitor, KnowsTheSevenLevelNamesInOrder) {
    const char* const expected[] = {"LOG_NONE", "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR",
                                    "LOG_WARNING", "LOG_INFO", "LOG_DEBUG"};
    CEventMonitor own("", "", "");
    for (int level = 0; level < 7; ++level) {
        EXPECT_STREQ(CEventMonitor::Instance().GetLevelName(level), expected[level]);
        EXPECT_STREQ(own.GetLevelName(level), expected[level]);
        EXPECT_STREQ(CEventMonitor::LevelName(level), expected[level]);
    }
    EXPECT_STREQ(own.GetLevelName(7), "");
    EXPECT_STREQ(own.GetLevelName(-1), "");
}

} // namespace
