/*
 * Checks CToldFailures, which decides whether a connect failure at a place should be told again.
 * Tell returns true when the place is new or its failure has a new reason or format, and false
 * when the same failure is repeated. The store holds a fixed number of places and forgets the one
 * heard of least recently when a new place arrives. Forget drops a place, so its next failure is
 * told again.
 */
#include "event/PrintedTexts.h"
#include "network/ToldFailures.h"

#include <gtest/gtest.h>

#include <string>

using namespace varno_nkt;

namespace {

// Builds a failure with the connect-failed line as its format and the given reason, so a test
// changes only the part it is about.
TConnectFailure Refused(const char* reason = "Connection refused") {
    TConnectFailure failure;
    failure.format = text::kConnectFailedLine;
    failure.reason = reason;
    return failure;
}

// When full, only the place heard of least recently is forgotten; being heard of again, also
// without a new line, keeps a place.
TEST(ToldFailures, ForgetsTheLeastRecentPlaceOnly) {
    // Capacity 3. After a, b and c are told, repeating a makes it the most recent, so the order
    // from oldest is b, c, a.
    CToldFailures told(3);
    EXPECT_TRUE(told.Tell("a", Refused()));
    EXPECT_TRUE(told.Tell("b", Refused()));
    EXPECT_TRUE(told.Tell("c", Refused()));
    EXPECT_FALSE(told.Tell("a", Refused()));
    // d is new and evicts b, the oldest, leaving c, a, d. a was heard of again without a new line
    // and so stays.
    EXPECT_TRUE(told.Tell("d", Refused()));
    EXPECT_EQ(told.GetCount(), 3u);
    EXPECT_FALSE(told.Tell("a", Refused()));
    EXPECT_FALSE(told.Tell("c", Refused()));
    EXPECT_FALSE(told.Tell("d", Refused()));
    // a, c and d were just touched, leaving a as the oldest. b is new again and evicts a, which is
    // why c that follows is still silent.
    EXPECT_TRUE(told.Tell("b", Refused()));
    EXPECT_FALSE(told.Tell("c", Refused()));
}

TEST(ToldFailures, ANewReasonIsToldAndForgettingMakesThePlaceNewAgain) {
    CToldFailures told(2);
    EXPECT_TRUE(told.Tell("a", Refused()));
    // Same place with a new reason: told, and that reason becomes the one later calls compare
    // against.
    EXPECT_TRUE(told.Tell("a", Refused("Connection timed out")));
    EXPECT_FALSE(told.Tell("a", Refused("Connection timed out")));
    TConnectFailure other = Refused("Connection timed out");
    other.format = text::kTlsHandshakeFailedLine;
    // The reason is unchanged but the format differs, and that alone makes it new.
    EXPECT_TRUE(told.Tell("a", other));
    told.Forget("a");
    // Forgetting a place that was never told is harmless. The count of 0 shows that "a" held one
    // entry through all its reason changes.
    told.Forget("never told");
    EXPECT_EQ(told.GetCount(), 0u);
    EXPECT_TRUE(told.Tell("a", other));
}

} // namespace
