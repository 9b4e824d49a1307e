// The certificate exchange end to end between a terminal and a relay, with keys generated here,
// and the streams it refuses.
#include "DeepSuperviseUserApi.h"
#include "deep_supervise/CertStream.h"
#include "deep_supervise/RsaBlockCipher.h"

#include "TestKeys.h"
#include "support/KeyPairGate.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varno_deep_supervise {
namespace {

using ds_test::RecipientKey;

// Deleter for the Api handle: an instance is given back through ReleaseDeepSuperviseUserApi, so no
// test frees one with delete.
struct Release {
    void operator()(CDeepSuperviseUserApi* p) const
    {
        CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(p);
    }
};
using Api = std::unique_ptr<CDeepSuperviseUserApi, Release>;

Api Create()
{
    return Api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
}

// The strings are copied with strcpy into the fixed AppID and AuthCode fields, so each argument a
// test passes must fit them; the defaults are the pair that Relay-side checks accept.
TDSUserInfo User(const char* appId = "app-0042", const char* authCode = "AUTH123",
                 char type = '1')
{
    TDSUserInfo user;
    std::strcpy(user.AppID, appId);
    std::strcpy(user.AuthCode, authCode);
    user.EncryptType = type;
    return user;
}

// A relay that holds the test recipient key.
Api Relay(char type = '1', const char* keyInfo = "KI-9")
{
    // RegisterSourcePubKey must return 0 here; a failure is recorded, but the relay is still
    // returned, so a later Answer in the same test fails on its own expectation.
    Api relay = Create();
    TDSSourcePubKey key;
    std::memcpy(key.SourcePubKey, RecipientKey().spkiPublic.data(), RecipientKey().spkiPublic.size());
    key.EncryptType = type;
    std::strcpy(key.KeyInfo, keyInfo);
    EXPECT_EQ(relay->RegisterSourcePubKey(&key), 0);
    return relay;
}

std::string Prepare(CDeepSuperviseUserApi& terminal, TDSUserInfo user)
{
    // 10240 bytes leaves room for any request. The reported length must equal strlen, so it counts
    // the text without its terminating zero.
    std::vector<char> out(10240);
    int length = 0;
    EXPECT_EQ(terminal.PrepareUserCertificate(&user, out.data(), 10240, &length), 0);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(out.data()));
    return out.data();
}

std::string Answer(CDeepSuperviseUserApi& relay, TDSUserInfo user, const std::string& request,
                   int expected = 0)
{
    // On an expected failure the output is not read and the empty string is returned, so callers
    // can pass the refusal code and ignore the result.
    std::vector<char> out(4097);
    int length = 0;
    EXPECT_EQ(relay.CheckProxyUserCertificate(&user, request.c_str(), out.data(), 4097, &length),
              expected);
    return expected == 0 ? std::string(out.data()) : std::string();
}

std::vector<unsigned char> Payload(const std::string& text)
{
    std::vector<unsigned char> payload;
    // Reverses the packing of the text form; an unpackable text fails the test, and the payload
    // comes back empty.
    EXPECT_TRUE(UnpackCertStream(text.c_str(), text.size(), payload));
    return payload;
}

// What the terminal's EncryptData produced, decrypted by the recipient.
std::string EncryptedByTerminal(CDeepSuperviseUserApi& terminal, const std::string& data)
{
    // Only the first 256 output bytes are decrypted: one RSA block, enough for the short strings
    // these tests send through PKCS#1 padding.
    char out[1024];
    int length = 0;
    EXPECT_EQ(terminal.EncryptData(data.data(), static_cast<int>(data.size()), DS_ENCRYPT_PKCS1,
                                   out, sizeof(out), length),
              0);
    std::vector<unsigned char> plain = ds_test::Decrypt(
        RecipientKey(), reinterpret_cast<unsigned char*>(out), 256, RSA_PKCS1_PADDING);
    return std::string(plain.begin(), plain.end());
}

TEST(CertificateExchange, TerminalInstallsTheRelaysKey)
{
    // The terminal encrypts under the key the relay sent back, so the recipient's private key
    // decrypting its output shows the relay's key was installed.
    Api terminal = Create();
    Api relay = Relay('1', "KI-9");
    std::string request = Prepare(*terminal, User());
    std::string response = Answer(*relay, User(), request);

    TDSCertificateRsp rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    std::vector<unsigned char> payload = Payload(response);
    ASSERT_EQ(ParseCertificateRsp(payload.data(), payload.size(), rsp), 0);
    EXPECT_STREQ(rsp.AppID, "app-0042");
    EXPECT_EQ(rsp.PaddingType, '1');
    EXPECT_EQ(rsp.EncryptType, '1');
    EXPECT_STREQ(rsp.KeyInfo, "KI-9");
    EXPECT_EQ(rsp.DigestType, '6');
    ASSERT_EQ(RecipientKey().spkiPublic.size(), 451u);
    // With PKCS#1 padding each 256-byte block carries at most 245 bytes, so 451 key characters
    // take 245 + 206, two blocks, and 2 × 256 = 512.
    EXPECT_EQ(rsp.BlobLength, 512); // 451 characters: two blocks
    EXPECT_EQ(static_cast<int>(payload.size()), 8 + 4 + 16 + 512 + 17);

    ASSERT_EQ(terminal->RegisterRspUserCertificate(response.c_str()), 0);
    EXPECT_EQ(EncryptedByTerminal(*terminal, "terminal data"), "terminal data");
    // Registering again is allowed and replaces the key with the same one.
    ASSERT_EQ(terminal->RegisterRspUserCertificate(response.c_str()), 0);
}

korv_test::CKeyPairGate::TPair PairOf(const ds_test::TKeyPair& key)
{
    return {key.pkcs1Public, key.pkcs1Private};
}

// The public key a request carries.
std::string RequestKey(const std::string& request)
{
    std::vector<unsigned char> payload = Payload(request);
    TDSUserCertificate cert;
    std::memset(&cert, 0, sizeof(cert));
    EXPECT_EQ(ParseUserCertificate(payload.data(), payload.size(), cert), 0);
    return cert.PubKey;
}

// The answer to the current pair is registered, and the recipient key used, while the next
// pair is still being generated on another thread; once that pair is in, the old answer no
// longer decrypts.
TEST(CertificateExchange, GenerationHoldsNoLockThatReadersWaitFor)
{
    // This gate is not held and supplies the pairs used by the first preparation, so the response
    // below answers a pair that is current before the second preparation begins.
    korv_test::CKeyPairGate gate(PairOf(ds_test::OtherKey()), PairOf(ds_test::SmallKey()), false);
    Api terminal = Create();
    Api relay = Relay();
    const std::string response = Answer(*relay, User(), Prepare(*terminal, User()));

    korv_test::CKeyPairGate held(PairOf(ds_test::SmallKey()), PairOf(ds_test::SmallKey()), true);
    std::thread next([&] { Prepare(*terminal, User()); });
    // Registration and encryption run between WaitUntilHeld and Release, while the preparation on
    // next is still held; had they waited on something that preparation holds, the test would
    // stall here.
    held.WaitUntilHeld();
    EXPECT_EQ(terminal->RegisterRspUserCertificate(response.c_str()), 0);
    EXPECT_EQ(EncryptedByTerminal(*terminal, "while generating"), "while generating");
    EXPECT_FALSE(held.GaveUp());
    held.Release();
    next.join();
    // Once the held preparation installs its pair, the response made for the earlier public key is
    // refused with -1.
    EXPECT_EQ(terminal->RegisterRspUserCertificate(response.c_str()), -1);
}

// Of two preparations that overlap, the one that finishes first installs its pair; the other
// drops its own and sends the installed one, so the answer to either request registers.
TEST(CertificateExchange, RacingPreparationsShareTheFirstInstalledPair)
{
    korv_test::CKeyPairGate gate(PairOf(ds_test::SmallKey()), PairOf(ds_test::OtherKey()), true);
    Api terminal = Create();
    Api relay = Relay();
    std::string slow;
    // The first preparation is held inside generation while a second one runs to the end, so the
    // second installs its pair first.
    std::thread first([&] { slow = Prepare(*terminal, User()); });
    gate.WaitUntilHeld();
    const std::string fast = Prepare(*terminal, User());
    gate.Release();
    first.join();

    // Both requests carry OtherKey's public key, the pair of the preparation that finished first;
    // the held one, released later, sends that pair rather than its own.
    EXPECT_EQ(RequestKey(fast), ds_test::OtherKey().pkcs1Public);
    EXPECT_EQ(RequestKey(slow), ds_test::OtherKey().pkcs1Public);
    EXPECT_EQ(terminal->RegisterRspUserCertificate(Answer(*relay, User(), slow).c_str()), 0);
    EXPECT_EQ(EncryptedByTerminal(*terminal, "either answer"), "either answer");
}

// The request: the new PKCS#1 public key, the encrypt type, the AppID and MD5 of the AuthCode.
TEST(CertificateExchange, RequestPayloadLayout)
{
    Api terminal = Create();
    std::vector<unsigned char> p = Payload(Prepare(*terminal, User("app-0042", "abc", '3')));
    // Fields start with a two-byte little-endian length; the key's length comes first, then the
    // key text.
    size_t keyLength = p[0] | (p[1] << 8);
    std::string key(p.begin() + 2, p.begin() + 2 + static_cast<long>(keyLength));
    EXPECT_EQ(key.compare(0, 30, "-----BEGIN RSA PUBLIC KEY-----"), 0);
    size_t at = 2 + keyLength;
    // A field of length 1 follows, holding the encrypt type passed to User.
    EXPECT_EQ(p[at], 1);
    EXPECT_EQ(p[at + 1], 0);
    EXPECT_EQ(p[at + 2], '3');
    at += 3;
    // The AppID field: length 8, then "app-0042"; at moves past its 2 length bytes and 8
    // characters.
    ASSERT_EQ(p[at], 8);
    EXPECT_EQ(std::string(p.begin() + static_cast<long>(at) + 2, p.begin() + static_cast<long>(at) + 10),
              "app-0042");
    at += 10;
    ASSERT_EQ(p[at], 16);
    const unsigned char md5abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(0, std::memcmp(p.data() + at + 2, md5abc, 16));
    // Worked layout: 2 + keyLength for the key, 3 for the type field, 10 for the AppID, 2 + 16 for
    // the digest, so keyLength + 33.
    EXPECT_EQ(p.size(), keyLength + 8 + 25);
}

TEST(CertificateExchange, RelayRefusals)
{
    Api terminal = Create();
    Api relay = Relay();
    std::string request = Prepare(*terminal, User());
    struct Case {
        const char* name;
        TDSUserInfo user;
        int result;
    } cases[] = {
        {"other AppID", User("app-0043"), -1},
        {"AppID prefix", User("app-004"), -1},
        {"other AuthCode", User("app-0042", "AUTH124"), -3},
    };
    for (const Case& c : cases)
        Answer(*relay, c.user, request, c.result);
    // Requests for OAEP or no padding cannot be answered: 245-byte blocks do not encrypt.
    for (char type : {'2', '4'}) {
        std::string typed = Prepare(*terminal, User("app-0042", "AUTH123", type));
        Answer(*relay, User(), typed, -1);
    }
    // A relay with no recipient key registered refuses a valid request with -3.
    Api fresh = Create();
    Answer(*fresh, User(), request, -3);
    TDSUserInfo user = User();
    char out[64];
    int length = 0;
    EXPECT_EQ(relay->CheckProxyUserCertificate(nullptr, request.c_str(), out, 64, &length), -1);
    EXPECT_EQ(relay->CheckProxyUserCertificate(&user, nullptr, out, 64, &length), -1);
    EXPECT_EQ(relay->CheckProxyUserCertificate(&user, request.c_str(), nullptr, 64, &length), -1);
}

// SSLv23 blocks decrypt on the terminal, so a request of type '3' completes.
TEST(CertificateExchange, SslV23RequestCompletes)
{
    Api terminal = Create();
    Api relay = Relay('2', "oaep");
    std::string response =
        Answer(*relay, User(), Prepare(*terminal, User("app-0042", "AUTH123", '3')));
    ASSERT_EQ(terminal->RegisterRspUserCertificate(response.c_str()), 0);
    // The installed type travels with the key: '2' now.
    char out[1024];
    int length = 0;
    EXPECT_EQ(terminal->EncryptData("x", 1, DS_ENCRYPT_PKCS1_OAEP, out, sizeof(out), length), 0);
}

TEST(CertificateExchange, OutputSizes)
{
    Api terminal = Create();
    TDSUserInfo user = User();
    std::vector<char> out(10240);
    int length = 0;
    ASSERT_EQ(terminal->PrepareUserCertificate(&user, out.data(), 10240, &length), 0);
    int textLength = length;
    int payloadLength = static_cast<int>(Payload(out.data()).size());
    // Room for the payload but not for its text, then exactly the text and its zero.
    EXPECT_EQ(terminal->PrepareUserCertificate(&user, out.data(), payloadLength - 1, &length), -2);
    EXPECT_EQ(terminal->PrepareUserCertificate(&user, out.data(), payloadLength, &length), -2);
    EXPECT_EQ(terminal->PrepareUserCertificate(&user, out.data(), textLength, &length), -2);
    ASSERT_EQ(terminal->PrepareUserCertificate(&user, out.data(), textLength + 1, &length), 0);
    std::string request(out.data());

    Api relay = Relay();
    std::vector<char> rsp(4097);
    EXPECT_EQ(relay->CheckProxyUserCertificate(&user, request.c_str(), rsp.data(), 600, &length), -2);
    EXPECT_EQ(relay->CheckProxyUserCertificate(&user, request.c_str(), rsp.data(), 500, &length), -2);
    ASSERT_EQ(relay->CheckProxyUserCertificate(&user, request.c_str(), rsp.data(), 4097, &length), 0);
    // 748, the Base64 length in whole groups of four of 561 bytes, the 557-byte payload checked in
    // the first test and four more; 600 and 500 bytes are both too small for it.
    EXPECT_EQ(length, 4 * ((4 + 557 + 2) / 3));

    // The encrypt type 'x' is refused with -1, as are a null user and a null output buffer.
    TDSUserInfo bad = User("a", "b", 'x');
    EXPECT_EQ(terminal->PrepareUserCertificate(&bad, out.data(), 10240, &length), -1);
    EXPECT_EQ(terminal->PrepareUserCertificate(nullptr, out.data(), 10240, &length), -1);
    EXPECT_EQ(terminal->PrepareUserCertificate(&user, nullptr, 10240, &length), -1);
}

// A response that was changed, or encrypted for an earlier key pair, installs nothing.
TEST(CertificateExchange, ResponsesThatAreRefused)
{
    Api terminal = Create();
    Api relay = Relay();
    std::string first = Answer(*relay, User(), Prepare(*terminal, User()));
    std::string second = Answer(*relay, User(), Prepare(*terminal, User()));
    // The second preparation replaced the pair, so the answer made for the first pair is refused,
    // and -3 from EncryptData shows no key was installed.
    EXPECT_EQ(terminal->RegisterRspUserCertificate(first.c_str()), -1); // an earlier pair
    char out[600];
    int length = 0;
    EXPECT_EQ(terminal->EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, sizeof(out), length), -3);

    std::vector<unsigned char> payload = Payload(second);
    TDSCertificateRsp rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    ASSERT_EQ(ParseCertificateRsp(payload.data(), payload.size(), rsp), 0);
    struct Case {
        const char* name;
        void (*spoil)(TDSCertificateRsp&);
    } cases[] = {
        {"digest type", [](TDSCertificateRsp& r) { r.DigestType = '5'; }},
        {"blob", [](TDSCertificateRsp& r) { r.Blob[100] ^= 1; }},
        {"padding type", [](TDSCertificateRsp& r) { r.PaddingType = '0'; }},
        {"padding of another mode", [](TDSCertificateRsp& r) { r.PaddingType = '2'; }},
        {"blob re-digested", [](TDSCertificateRsp& r) {
             // The blob is changed and its digest recomputed, so the digest check passes and the
             // refusal must come from the blob itself.
             r.Blob[0] ^= 1;
             MD5Digest(r.Blob, static_cast<size_t>(r.BlobLength), r.Digest);
         }},
    };
    // Each case starts from an unspoiled copy, so exactly one field differs from the valid
    // response; after every refusal EncryptData still reports -3.
    for (const Case& c : cases) {
        TDSCertificateRsp spoiled = rsp;
        c.spoil(spoiled);
        std::vector<unsigned char> bytes(4096);
        int n = 0;
        ASSERT_EQ(SerializeCertificateRsp(spoiled, bytes.data(), 4096, &n), 0);
        std::string text = PackCertStream(bytes.data(), static_cast<size_t>(n));
        EXPECT_EQ(terminal->RegisterRspUserCertificate(text.c_str()), -1) << c.name;
        EXPECT_EQ(terminal->EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, sizeof(out), length), -3);
    }
    // The untouched response still registers, so the refused ones left the current pair in place.
    ASSERT_EQ(terminal->RegisterRspUserCertificate(second.c_str()), 0);
}

// Blocks that decrypt under the current pair but hold no key, which is what a library with
// implicit rejection hands back for blocks made for another key: refused, the key kept.
TEST(CertificateExchange, AnswerThatHoldsNoKeyIsRefused)
{
    Api terminal = Create();
    Api relay = Relay();
    // A first key is installed, so each refusal below can be checked to keep it.
    ASSERT_EQ(terminal->RegisterRspUserCertificate(
                  Answer(*relay, User(), Prepare(*terminal, User())).c_str()),
              0);
    const std::string request = Prepare(*terminal, User());
    std::string random;
    for (int i = 0; i < 300; ++i)
        random += static_cast<char>(1 + (i * 97 + 13) % 255);
    const std::string* spki = &RecipientKey().spkiPublic;
    const std::string cases[] = {
        random,
        "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n",
        // A key of another size could not encrypt a single block.
        ds_test::SmallKey().spkiPublic,
        spki->substr(0, 200),
    };
    for (const std::string& text : cases) {
        // Each fake relay holds one of the texts above as its recipient key, so the answer it
        // builds decrypts under the current pair but carries no usable key.
        Api fake = Create();
        TDSSourcePubKey key;
        std::memcpy(key.SourcePubKey, text.data(), text.size());
        key.EncryptType = '1';
        ASSERT_EQ(fake->RegisterSourcePubKey(&key), 0);
        std::string answer = Answer(*fake, User(), request);
        EXPECT_EQ(terminal->RegisterRspUserCertificate(answer.c_str()), -1) << text;
        EXPECT_EQ(EncryptedByTerminal(*terminal, "still the first key"), "still the first key");
    }
    // The request's pair is still current after all the refusals, so the real relay's answer
    // registers.
    EXPECT_EQ(terminal->RegisterRspUserCertificate(Answer(*relay, User(), request).c_str()), 0);
}

// Without a recipient key, the source check answers with an empty blob, which installs no key.
TEST(CertificateExchange, SourceCheckWithoutKeyAnswersEmpty)
{
    Api terminal = Create();
    Api keyless = Create();
    TDSUserInfo user = User();
    std::string request = Prepare(*terminal, user);
    std::vector<char> out(4097);
    int length = 0;
    // Without a recipient key the source check still succeeds, with an empty blob; registering
    // that answer returns 0, but EncryptData reports -3, so no key is installed.
    ASSERT_EQ(keyless->CheckSourceEncryptCertificate(&user, request.c_str(), out.data(), 4097,
                                                     &length),
              0);
    std::vector<unsigned char> payload = Payload(out.data());
    TDSCertificateRsp rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    ASSERT_EQ(ParseCertificateRsp(payload.data(), payload.size(), rsp), 0);
    EXPECT_EQ(rsp.BlobLength, 0);
    EXPECT_EQ(terminal->RegisterRspUserCertificate(out.data()), 0);
    EXPECT_EQ(terminal->EncryptData("x", 1, DS_ENCRYPT_PKCS1, out.data(), 600, length), -3);
    // A user whose AppID differs from the request's is refused with -1.
    TDSUserInfo other = User("zz");
    EXPECT_EQ(keyless->CheckSourceEncryptCertificate(&other, request.c_str(), out.data(), 4097,
                                                     &length),
              -1);
}

// Streams from the wire never crash and never read past what they carry.
TEST(CertificateExchange, HostileStreams)
{
    Api terminal = Create();
    Api relay = Relay();
    TDSUserInfo user = User();
    // The terminal gets a current pair first, so each refusal below comes from the stream itself.
    Prepare(*terminal, user);
    auto packed = [](const std::vector<unsigned char>& payload) {
        return PackCertStream(payload.data(), payload.size());
    };
    // Field lengths larger than the bytes that follow, including 0xFFFF against two bytes.
    std::vector<unsigned char> overlongField = {0xFF, 0xFF, 'a', 'b'};
    std::vector<unsigned char> shortField = {0x05, 0x00, 'a'};
    std::vector<unsigned char> oneCharOfTwo = {0x01, 0x00, 'a', 0x02, 0x00, '1', '1'};
    std::vector<unsigned char> bigBlob(5000, 0);
    bigBlob[0] = 0x00; // AppID length 0
    // The length prefix claims more bytes than the three that follow it.
    std::string lengthBeyond = Base64Encode(reinterpret_cast<const unsigned char*>("\x10\0\0\0abc"), 7);
    std::string huge(200000, 'A');
    std::vector<std::string> texts = {
        "",
        "AAAA",
        "AAAAAAAA",        // length 0: an empty payload
        lengthBeyond,
        "!!!!????",
        "QUJD\nREVG",
        huge,
        packed(overlongField),
        packed(shortField),
        packed(oneCharOfTwo),
        packed(bigBlob),
        packed(std::vector<unsigned char>(70000, 0x41)),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(terminal->RegisterRspUserCertificate(text.c_str()), -1);
        std::vector<char> out(4097);
        int length = 0;
        // Only a negative result is required of the relay; the terminal must return exactly -1.
        EXPECT_LT(relay->CheckProxyUserCertificate(&user, text.c_str(), out.data(), 4097, &length), 0);
    }
    EXPECT_EQ(terminal->RegisterRspUserCertificate(nullptr), -1);
}

// A recipient key too long for eight blocks cannot be answered with.
TEST(CertificateExchange, OverlongRecipientKey)
{
    Api terminal = Create();
    Api relay = Create();
    TDSSourcePubKey key;
    std::string text = RecipientKey().spkiPublic;
    // Newlines inserted after the first line pad the text to 1961 characters, one more than eight
    // 245-byte blocks hold.
    text.insert(27, std::string(1961 - text.size(), '\n'));
    std::memcpy(key.SourcePubKey, text.data(), text.size());
    key.EncryptType = '1';
    ASSERT_EQ(relay->RegisterSourcePubKey(&key), 0);
    Answer(*relay, User(), Prepare(*terminal, User()), -1);
}

} // namespace
} // namespace varno_deep_supervise
