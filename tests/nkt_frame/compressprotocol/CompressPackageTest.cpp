/*
 * Checks how a compression package reads its two-byte header, where the first byte gives the
 * active id and the second the method. A package holding at least the header takes its whole
 * window as valid. Fewer than two bytes ask for more.
 */
#include "compressprotocol/CompressPackage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace varno_nkt;

TEST(CompressPackageTest, ValidatesTwoByteHeaderAndTakesWholeWindow) {
    CCompressPackage package;
    package.ConstructAllocate(16, 0);
    char* body = package.OpenBody();
    const unsigned char bytes[] = {0x01, 0x03, 0xE3, 0x41};
    memcpy(body, bytes, sizeof bytes);
    package.Truncate(sizeof bytes);

    EXPECT_EQ(package.ValidPackage(), 4);
    EXPECT_EQ(package.GetValidHeaderLength(), 2);
    EXPECT_EQ(package.GetActiveID(), 1);
    EXPECT_EQ(package.GetMethod(), COMPRESS_METHOD_ZERO_RUN);
}

TEST(CompressPackageTest, FewerThanTwoBytesNeedMore) {
    CCompressPackage package;
    package.ConstructAllocate(16, 0);
    package.OpenBody()[0] = 0x01;
    // Both an empty window and a single byte report -1 and leave the active id at 0, even though
    // that byte is a nonzero id.
    for (int length : {0, 1}) {
        package.OpenBody();
        package.Truncate(length);
        EXPECT_EQ(package.ValidPackage(), -1) << length;
        EXPECT_EQ(package.GetActiveID(), 0);
    }
}
