// Where a name server's reply ends: at its zero, never past 1024 bytes.
#include "korvuserapi/NsPackage.h"

#include <gtest/gtest.h>

#include <string>

using namespace varno_nkt;

namespace {

TEST(NsPackage, ReplyEndsAtItsZeroWithin1024Bytes) {
    // 1023 'a' bytes and then a zero make exactly 1024 bytes, the longest window whose zero still
    // ends a reply.
    std::string full(1023, 'a');
    full.push_back('\0');
    std::string over = "tcp://127.0.0.4:5";
    over.push_back('\0');
    // The reply and its zero take 18 bytes, and 'b' pads the window to 1025, so it fails with -2
    // even though a zero lies within.
    over += std::string(1025 - over.size(), 'b');
    struct Case {
        const char* what;
        std::string window;
        // Expected ValidPackage result: the length through the zero, -1 while more bytes may still
        // bring one, or -2 once no reply can fit.
        int valid;
    } cases[] = {
        {"nothing yet", "", -1},
        {"no zero yet", "tcp://127.0.0.4:5", -1},
        {"one reply", std::string("tcp://127.0.0.4:5\0", 18), 18},
        {"zero alone", std::string("\0", 1), 1},
        {"bytes behind the zero", std::string("ab\0cd\0", 6), 3},
        {"1024 bytes ending in the zero", full, 1024},
        {"1023 bytes without a zero", std::string(1023, 'a'), -1},
        {"1024 bytes without a zero", std::string(1024, 'a'), -2},
        {"1025 bytes, zero or not", over, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.window;
        CNsPackage package;
        package.AttachData(bytes.empty() ? nullptr : &bytes[0], static_cast<int>(bytes.size()));
        EXPECT_EQ(package.ValidPackage(), c.valid);
        EXPECT_EQ(package.GetValidHeaderLength(), 0);
        if (c.valid > 0) {
            // Only the reply goes up.
            EXPECT_EQ(package.Length(), c.valid);
        }
    }
}

} // namespace
