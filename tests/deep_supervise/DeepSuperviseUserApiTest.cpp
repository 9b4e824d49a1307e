// The created object: its fresh state, the composed collection operations with a fixed identity
// source, the built-in key and the lines it prints.
#include "DeepSuperviseUserApi.h"
#include "deep_supervise/DeepSuperviseImpl.h"
#include "deep_supervise/RsaBlockCipher.h"
#include "deep_supervise/TerminalCollector.h"

#include "TestKeys.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>

namespace varno_deep_supervise {
namespace {

using ds_test::RecipientKey;

// An identity source with fixed answers, so each collected string can be compared exactly.
class CFixedSource : public CIdentitySource {
public:
    bool LocalTime(struct tm& now) override
    {
        std::memset(&now, 0, sizeof(now));
        // tm_year counts from 1900 and tm_mon from zero. The time fields stay zero, which gives
        // the "00:00:00" in the expected strings.
        now.tm_year = 126;
        now.tm_mon = 11;
        now.tm_mday = 15;
        return true;
    }
    std::string OsVersion() override { return "10.0.19041"; }
    std::string HostName() override { return "desk"; }
    bool Adapters(std::vector<TAdapter>& out) override
    {
        TAdapter a;
        a.up = true;
        // Only the last MAC byte is set. The expected "000000000009" shows the MAC written as
        // twelve hex digits.
        a.mac[5] = 9;
        a.address = "192.168.1.9";
        out = {a};
        return true;
    }
    std::string BiosSerial() override { return bios; }
    std::string DiskSerial() override { return "DSK"; }
    std::string ProcessorId() override { return "CPU"; }
    bool SystemVolume(TSystemVolume& v) override
    {
        // The volume's parts are joined with commas and its number is written in hex, giving
        // "/,BEEF,xfs,0".
        v = {"/", 0xBEEF, "xfs", "0"};
        return true;
    }
    // Public so a test can change it. FreshObjectHasNoRecipientKey empties it and then expects
    // status '3'.
    std::string bios = "BIOS";
};

// Deleter that hands objects from CreateDeepSuperviseUserApi back to ReleaseDeepSuperviseUserApi.
struct Release {
    void operator()(CDeepSuperviseUserApi* p) const
    {
        CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(p);
    }
};
using Api = std::unique_ptr<CDeepSuperviseUserApi, Release>;

class DeepSuperviseUserApiTest : public ::testing::Test {
protected:
    // m_api is built before this runs, and the expected strings still come from m_source. So the
    // identity source is read when collecting, not when the object is created.
    void SetUp() override { m_before = ReplaceIdentitySource(&m_source); }
    void TearDown() override
    {
        ReplaceIdentitySource(m_before);
        ReplaceBuiltinRecipientKey(nullptr);
    }

    // Decodes the Base64 text and decrypts each whole 256-byte block with PKCS#1 padding, skipping
    // any partial tail. Only output made with type '1' can be read back this way.
    std::string Decrypted(const char* base64, size_t length)
    {
        long decoded = 0;
        std::vector<unsigned char> cipher = Base64Decode(base64, length, &decoded);
        std::string plain;
        for (long at = 0; at + 256 <= decoded; at += 256) {
            std::vector<unsigned char> block =
                ds_test::Decrypt(RecipientKey(), cipher.data() + at, 256, RSA_PKCS1_PADDING);
            plain.append(block.begin(), block.end());
        }
        return plain;
    }

    CFixedSource m_source;
    CIdentitySource* m_before = nullptr;
    Api m_api{CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()};
};

TEST_F(DeepSuperviseUserApiTest, FreshObjectHasNoRecipientKey)
{
    char out[4096];
    int length = -7;
    EXPECT_EQ(m_api->EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, sizeof(out), length), -3);
    char status = '0';
    m_source.bios = "";
    // The status is written even though the result is -3.
    EXPECT_EQ(m_api->GetUserLocalSystemInfo(out, sizeof(out), &length, &status), -3);
    EXPECT_EQ(status, '3'); // delivered all the same
    TDSUserInfo user;
    EXPECT_EQ(m_api->CheckProxyUserCertificate(&user, "AAAAAAAA", out, sizeof(out), &length), -3);
    // Reserved returns 0 even when every argument is null or zero.
    EXPECT_EQ(m_api->Reserved(nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST_F(DeepSuperviseUserApiTest, InterfaceBodyOfEncryptDataDoesNothing)
{
    char out[8] = "keep";
    int length = -7;
    // The qualified call skips virtual dispatch and runs the interface's own body, which returns 0
    // and leaves both the buffer and the length as they were.
    EXPECT_EQ(m_api->CDeepSuperviseUserApi::EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, 8, length), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(length, -7);
}

TEST_F(DeepSuperviseUserApiTest, LocalSystemInfoWithRegisteredKey)
{
    TDSSourcePubKey key;
    std::memcpy(key.SourcePubKey, RecipientKey().pkcs1Public.data(), RecipientKey().pkcs1Public.size());
    key.EncryptType = '1';
    ASSERT_EQ(m_api->RegisterSourcePubKey(&key), 0);
    char out[4096];
    int length = 0;
    char status = 'x';
    ASSERT_EQ(m_api->GetUserLocalSystemInfo(out, sizeof(out), &length, &status), 0);
    EXPECT_EQ(status, '0');
    ASSERT_EQ(length, 360);
    int bodyLength = 0;
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(out, &bodyLength, nullptr));
    // OSVersion keeps only five characters, so "10.0.19041" becomes "10.0.". The system volume is
    // the last field, with no closing "@".
    EXPECT_EQ(Decrypted(out, static_cast<size_t>(bodyLength)),
              "1@2026-12-15 00:00:00@192.168.1.9@@000000000009@@desk@10.0.@DSK@CPU@BIOS@/,BEEF,xfs,0");
}

// The built-in key replaces whatever was registered, and the output carries the suffix.
TEST_F(DeepSuperviseUserApiTest, DefaultKeyWinsAndAddsTheSuffix)
{
    TDSSourcePubKey other;
    const std::string& pem = ds_test::OtherKey().spkiPublic;
    std::memcpy(other.SourcePubKey, pem.data(), pem.size());
    other.EncryptType = '2';
    ASSERT_EQ(m_api->RegisterSourcePubKey(&other), 0);
    // The registered key uses type '2', yet the output decrypts with RecipientKey under PKCS#1. So
    // neither the registered key nor its type was used.
    ReplaceBuiltinRecipientKey(RecipientKey().spkiPublic.c_str());
    char out[4096];
    int length = 0;
    char status = 0;
    ASSERT_EQ(m_api->GetLocalSystemInfoWithDefaultKey(out, sizeof(out), &length, &status), 0);
    // 366 is the 360 characters of one tagged block plus the 6 characters of "@1@1@0".
    EXPECT_EQ(length, 366);
    EXPECT_EQ(std::string(out + 360), "@1@1@0");
    TDSKeyInfoSuffix suffix;
    int bodyLength = 0;
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(out, &bodyLength, &suffix));
    EXPECT_EQ(suffix.CollectStatus, '0');
    EXPECT_EQ(Decrypted(out, static_cast<size_t>(bodyLength)).substr(0, 2), "1@");
}

// Without a built-in key (the default build) the default-key operation has nothing to encrypt with.
TEST_F(DeepSuperviseUserApiTest, EmptyBuiltinKeyAnswersNoKey)
{
    ReplaceBuiltinRecipientKey("");
    char out[4096];
    int length = 0;
    char status = 0;
    EXPECT_EQ(m_api->GetLocalSystemInfoWithDefaultKey(out, sizeof(out), &length, &status), -3);
    // The status is set even though there is no key to encrypt with.
    EXPECT_EQ(status, '0');
}

TEST_F(DeepSuperviseUserApiTest, OfflineInfoCutsTheTexts)
{
    TDSSourcePubKey key;
    std::memcpy(key.SourcePubKey, RecipientKey().spkiPublic.data(), RecipientKey().spkiPublic.size());
    key.EncryptType = '1';
    ASSERT_EQ(m_api->RegisterSourcePubKey(&key), 0);
    char out[4096];
    int length = 0;
    ASSERT_EQ(m_api->GetOfflineInfo(out, sizeof(out), &length, "abcdefghijklmnopqrstuvwxy",
                                    "0123456789012345678901"),
              0);
    int bodyLength = 0;
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(out, &bodyLength, nullptr));
    std::string plain = Decrypted(out, static_cast<size_t>(bodyLength));
    // The layout is "6@time@text1@text2@2": 25 letters are cut to 20 and 22 digits to 18, giving
    // 63 characters.
    ASSERT_EQ(plain.size(), 2u + 19 + 1 + 20 + 1 + 18 + 1 + 1); // the time has 19 characters
    EXPECT_EQ(plain.substr(0, 2), "6@");
    // The time comes from the identity source, as the collection's does.
    EXPECT_EQ(plain.substr(2, 19), "2026-12-15 00:00:00");
    EXPECT_EQ(plain.substr(21), "@abcdefghijklmnopqrst@012345678901234567@2");

    // Null texts leave their fields empty, so after the time comes "@@@2".
    ASSERT_EQ(m_api->GetOfflineInfo(out, sizeof(out), &length, nullptr, nullptr), 0);
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(out, &bodyLength, nullptr));
    EXPECT_EQ(Decrypted(out, static_cast<size_t>(bodyLength)).substr(21), "@@@2");

    TDSOfflineInfo offline;
    offline.InfoType = '6';
    // Encrypting the record directly adds no tag, and its unset members give empty fields.
    ASSERT_EQ(m_api->EncryptOfflineInfo(&offline, out, sizeof(out), &length), 0);
    EXPECT_EQ(length, 344); // no tag
    EXPECT_EQ(Decrypted(out, 344), "6@@@@");
}

TEST_F(DeepSuperviseUserApiTest, FailureLinesOfTheComposedOperations)
{
    korv_test::TChildResult child = korv_test::RunInChild([this] {
        char out[4096];
        int length = 0;
        char status = 0;
        m_api->GetUserLocalSystemInfo(out, sizeof(out), &length, &status);
        m_api->GetOfflineInfo(out, sizeof(out), &length, "a", "b");
    });
    // Each composed operation prints the inner engine's line first and then its own line with the
    // result.
    EXPECT_EQ(child.out,
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptLocalSysInfo, "
              "public key is not registerd !\n"
              "varno_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo failed. "
              "retVal [-3]\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptLocalSysInfo, "
              "public key is not registerd !\n"
              "varno_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo failed. retVal [-3]\n");
}

} // namespace
} // namespace varno_deep_supervise
