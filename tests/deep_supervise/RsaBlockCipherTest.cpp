// RSA blocks, key texts, Base64 and MD5, checked against libcrypto used directly.
#include "deep_supervise/RsaBlockCipher.h"

#include "TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace varno_deep_supervise {
namespace {

using ds_test::RecipientKey;

std::vector<unsigned char> Bytes(size_t n)
{
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    return data;
}

int Encrypt(const std::string& key, const std::vector<unsigned char>& data, char type,
            unsigned char* out)
{
    return RSAPublicEncryptBlock(data.data(), static_cast<int>(data.size()), key.c_str(),
                                 key.size() + 1, out, type);
}

// Each padding mode at the edges of what one 2048-bit block holds.
TEST(RsaBlockCipher, PublicEncryptThenPrivateDecryptPerPadding)
{
    struct Case {
        char type;
        size_t length;
        bool accepted;
    } cases[] = {
        {'1', 0, true},   {'1', 1, true},   {'1', 245, true},  {'1', 246, false},
        {'2', 214, true}, {'2', 215, false}, {'3', 245, true},  {'3', 246, false},
        {'4', 256, true}, {'4', 245, false}, {'4', 0, false},   {'0', 10, false},
        {'5', 10, false},
    };
    const std::string& pub = RecipientKey().spkiPublic;
    const std::string& priv = RecipientKey().pkcs1Private;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        std::vector<unsigned char> data = Bytes(c.length);
        if (c.type == '4' && !data.empty())
            data[0] = 0; // below the modulus
        unsigned char cipher[256] = {};
        int n = Encrypt(pub, data, c.type, cipher);
        if (!c.accepted) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_EQ(n, 256);
        unsigned char plain[256] = {};
        int m = RSAPrivateDecryptBlock(cipher, 256, priv.c_str(), priv.size() + 1, plain, c.type);
        ASSERT_EQ(m, static_cast<int>(c.length));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), plain));
    }
}

// Byte compatibility: what the component writes, libcrypto alone decrypts with the named mode.
TEST(RsaBlockCipher, CipherBlocksDecryptWithLibcryptoAlone)
{
    std::vector<unsigned char> data = Bytes(200);
    struct Case {
        char type;
        int padding;
    } cases[] = {{'1', RSA_PKCS1_PADDING}, {'2', RSA_PKCS1_OAEP_PADDING}, {'3', RSA_PKCS1_PADDING}};
    for (const Case& c : cases) {
        unsigned char cipher[256];
        ASSERT_EQ(Encrypt(RecipientKey().pkcs1Public, data, c.type, cipher), 256);
        std::vector<unsigned char> plain = ds_test::Decrypt(RecipientKey(), cipher, 256, c.padding);
        EXPECT_EQ(plain, data) << c.type;
    }
    // SSLv23: PKCS#1 v1.5 type 2 whose last eight padding bytes are 3.
    unsigned char cipher[256];
    ASSERT_EQ(Encrypt(RecipientKey().spkiPublic, data, '3', cipher), 256);
    std::vector<unsigned char> raw = ds_test::Decrypt(RecipientKey(), cipher, 256, RSA_NO_PADDING);
    ASSERT_EQ(raw.size(), 256u);
    size_t zero = 256 - data.size() - 1;
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(raw[zero], 0);
    for (size_t i = zero - 8; i < zero; ++i)
        EXPECT_EQ(raw[i], 3);
    for (size_t i = 2; i < zero - 8; ++i)
        EXPECT_NE(raw[i], 0);
}

// Key texts: both public PEM forms are read; anything else, or a key that is not 2048 bits,
// makes the block fail.
TEST(RsaBlockCipher, KeyTextsThatEncryptAndThoseThatDoNot)
{
    std::string spki = RecipientKey().spkiPublic;
    std::string truncated = spki.substr(0, spki.size() / 2);
    std::string corrupted = spki;
    corrupted[40] = corrupted[40] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string key;
        bool works;
    } cases[] = {
        {"spki", spki, true},
        {"pkcs1", RecipientKey().pkcs1Public, true},
        {"no begin line", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n", false},
        {"empty", "", false},
        {"truncated", truncated, false},
        {"corrupted body", corrupted, false},
        {"private key as public", RecipientKey().pkcs1Private, false},
        {"1024-bit key", ds_test::SmallKey().spkiPublic, false},
    };
    std::vector<unsigned char> data = Bytes(16);
    for (const Case& c : cases) {
        unsigned char cipher[256];
        EXPECT_EQ(Encrypt(c.key, data, '1', cipher) == 256, c.works) << c.name;
    }
    // A key text without a terminator inside its member is read only up to the member's end.
    std::vector<char> member(spki.begin(), spki.end());
    unsigned char cipher[256];
    EXPECT_EQ(RSAPublicEncryptBlock(data.data(), 16, member.data(), member.size(), cipher, '1'),
              256);
}

TEST(RsaBlockCipher, PrivateDecryptRefusesOtherKeysAndBadBlocks)
{
    std::vector<unsigned char> data = Bytes(32);
    unsigned char cipher[256];
    ASSERT_EQ(Encrypt(RecipientKey().spkiPublic, data, '1', cipher), 256);
    unsigned char plain[256];
    const std::string& other = ds_test::OtherKey().pkcs1Private;
    // Also where the library would answer a block for another key with random bytes.
    EXPECT_EQ(RSAPrivateDecryptBlock(cipher, 256, other.c_str(), other.size() + 1, plain, '1'), -1);
    EXPECT_EQ(RSAPrivateDecryptBlock(cipher, 256, other.c_str(), other.size() + 1, plain, '3'), -1);
    const std::string& priv = RecipientKey().pkcs1Private;
    EXPECT_EQ(RSAPrivateDecryptBlock(cipher, 256, priv.c_str(), priv.size() + 1, plain, '2'), -1);
    EXPECT_EQ(RSAPrivateDecryptBlock(cipher, 255, priv.c_str(), priv.size() + 1, plain, '1'), -1);
    const std::string& pub = RecipientKey().spkiPublic;
    EXPECT_EQ(RSAPrivateDecryptBlock(cipher, 256, pub.c_str(), pub.size() + 1, plain, '1'), -1);
}

TEST(RsaBlockCipher, GeneratedPairIsPkcs1WithExponentThree)
{
    char pub[4096], priv[4096];
    ASSERT_EQ(GenerateKeyPair(pub, sizeof(pub), priv, sizeof(priv)), 0);
    EXPECT_EQ(std::strncmp(pub, "-----BEGIN RSA PUBLIC KEY-----", 30), 0);
    EXPECT_EQ(std::strncmp(priv, "-----BEGIN RSA PRIVATE KEY-----", 31), 0);
    std::vector<unsigned char> data = Bytes(245);
    unsigned char cipher[256], plain[256];
    ASSERT_EQ(RSAPublicEncryptBlock(data.data(), 245, pub, sizeof(pub), cipher, '1'), 256);
    ASSERT_EQ(RSAPrivateDecryptBlock(cipher, 256, priv, sizeof(priv), plain, '1'), 245);
    EXPECT_EQ(0, std::memcmp(plain, data.data(), 245));
    EXPECT_EQ(ds_test::PublicExponent(priv), 3u);
    // Arrays too small for the texts: both stay empty.
    char small[64];
    EXPECT_EQ(GenerateKeyPair(small, sizeof(small), priv, sizeof(priv)), -1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(priv[0], 0);
}

TEST(RsaBlockCipher, Base64WithoutLineBreaks)
{
    struct Case {
        size_t bytes;
        size_t chars;
    } cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {256, 344}, {512, 684}, {4000, 5336}};
    for (const Case& c : cases) {
        std::vector<unsigned char> data = Bytes(c.bytes);
        std::string text = Base64Encode(data.data(), data.size());
        EXPECT_EQ(text.size(), c.chars) << c.bytes;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        long decoded = 0;
        std::vector<unsigned char> back = Base64Decode(text.c_str(), text.size(), &decoded);
        ASSERT_EQ(decoded, static_cast<long>(c.bytes));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        EXPECT_EQ(back.size(), text.size());
    }
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("ab"), 2), "YWI=");
}

TEST(RsaBlockCipher, Base64DecodeRefusesWhatIsNotBase64)
{
    for (const char* text : {"****", "YWI", "YW=I", "YWI=YWI=", "Y\x80WI"}) {
        long decoded = 0;
        Base64Decode(text, std::strlen(text), &decoded);
        EXPECT_EQ(decoded, -1) << text;
    }
}

TEST(RsaBlockCipher, Md5OfKnownTexts)
{
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"}};
    for (const Case& c : cases) {
        unsigned char digest[16];
        MD5Digest(c.text, std::strlen(c.text), digest);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex);
    }
}

} // namespace
} // namespace varno_deep_supervise
