/*
 * Checks MD5 digests against known hex strings, using the hex encoder to print each 16-byte
 * digest. The inputs include lengths near the 64-byte block edge. Other tests show that reading a
 * digest does not stop further updates, how Md5HexString joins its text arguments, and how the
 * encoder's size checks and length handling behave.
 */
#include "korvuserapi/HexEncoder.h"
#include "korvuserapi/Md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// 33 chars hold the 32 hex digits of the 16-byte digest plus the terminator that Encode writes.
std::string Hex(const uint8_t* digest) {
    char text[33];
    CHexEncoder encoder;
    EXPECT_TRUE(encoder.Encode(text, sizeof text, digest, CMD5::DIGEST_SIZE));
    return text;
}

TEST(Md5, KnownDigests) {
    struct TRow {
        std::string input;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55, 56 and 64 bytes: the padding either fits the last block or needs another.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const TRow& row : rows) {
        CMD5 md5;
        md5.Update(row.input.data(), row.input.size());
        EXPECT_EQ(Hex(md5.GetDigest()), row.digest) << row.input.size() << " bytes";
    }
}

// GetDigest does not end the hash: "a" followed by "bc" gives the digest of "abc".
TEST(Md5, ReadingTheDigestLetsMoreDataFollow) {
    CMD5 md5;
    md5.Update("a", 1);
    EXPECT_EQ(Hex(md5.GetDigest()), "0cc175b9c0f1b6a831c399e269772661");
    md5.Update("bc", 2);
    EXPECT_EQ(Hex(md5.GetDigest()), "900150983cd24fb0d6963f7d28e17f72");
}

// The nullptr argument is skipped and the texts on either side still join, so "a", nullptr, "b",
// "c" hashes as "abc".
TEST(Md5, HexStringJoinsTheTextsThatAreGiven) {
    char out[33];
    ASSERT_TRUE(Md5HexString(out, "ab", "c"));
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(Md5HexString(out, "a", nullptr, "b", "c"));
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(Md5HexString(out, "a", ""));
    EXPECT_STREQ(out, "0cc175b9c0f1b6a831c399e269772661");
}

// Three bytes need 3*2+1 = 7 chars, so a size of 6 fails and leaves out[0] as '#'. A length of -1
// measures "AZ" up to its terminator: 2 bytes give 5.
TEST(HexEncoder, NeedsRoomForTwoDigitsPerByteAndTheTerminator) {
    const unsigned char bytes[] = {0x00, 0xab, 0x7f};
    CHexEncoder encoder;
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_FALSE(encoder.Encode(out, 6, bytes, 3));
    EXPECT_EQ(out[0], '#');
    EXPECT_TRUE(encoder.Encode(out, 7, bytes, 3));
    EXPECT_STREQ(out, "00ab7f");
    EXPECT_TRUE(encoder.Encode(out, sizeof out, "AZ", -1));
    EXPECT_STREQ(out, "415a");
    EXPECT_EQ(encoder.GetEncodedLength("AZ", -1), 5);
    EXPECT_EQ(encoder.GetEncodedLength(bytes, 3), 7);
}

} // namespace
