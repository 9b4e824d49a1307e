// The engine with its real terminal-information object on a loopback peer: the certificate
// exchange answered by a relay object, the login's submission read back with the recipient's
// private key, and certificate answers arriving on the reactor while requests use the object.
#include "korvuserapi/EngineProbe.h"

#include "DeepSuperviseUserApi.h"
#include "deep_supervise/RsaBlockCipher.h"
#include "event/SelectReactor.h"
#include "support/RawPeer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace korv_test;
using varno_deep_supervise::CDeepSuperviseUserApi;

namespace {

// In milliseconds; used for the accept, the package reads and the callback waits.
constexpr int kWait = 10000;

// Holds the recipient key pair as PEM text written by GenerateKeyPair. The buffers are zeroed, so
// the text stays NUL-terminated.
struct TRecipient {
    char publicText[4096] = {};
    char privateText[4096] = {};
};

// The recipient's own reading of a submission: check tag off, Base64 decoded, every block
// decrypted with its private key. Empty when any step fails.
std::string ReadSubmission(const TRecipient& recipient, const std::string& text) {
    // The last 16 characters are the check tag. Text of 16 or fewer characters has no body to
    // decode.
    if (text.size() <= 16) {
        return std::string();
    }
    const std::string base64 = text.substr(0, text.size() - 16);
    std::vector<unsigned char> cipher(base64.size());
    // Base64 of L characters decodes to at most 3L/4 bytes, so a buffer of L bytes is enough.
    int n = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                            static_cast<int>(base64.size()));
    // The decoder counts the padding characters as bytes.
    for (size_t i = base64.size(); n > 0 && i > 0 && base64[i - 1] == '='; i--) {
        // Example: one 256-byte block is 344 characters ending in two '='. The decoder reports 258
        // bytes, and dropping one byte per '=' leaves 256.
        n--;
    }
    // The cipher text must be made of whole 256-byte blocks, each decrypted on its own.
    if (n < 0 || n % 256 != 0) {
        return std::string();
    }
    // A length of -1 makes the buffer be read up to its terminating NUL.
    BIO* bio = BIO_new_mem_buf(recipient.privateText, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::string plain;
    bool ok = key != nullptr;
    // Each block gets a fresh context. The loop stops at the first block that fails.
    for (int at = 0; ok && at < n; at += 256) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        unsigned char block[256];
        size_t length = sizeof block;
        ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_decrypt(ctx, block, &length, cipher.data() + at, 256) == 1;
        EVP_PKEY_CTX_free(ctx);
        plain.append(reinterpret_cast<char*>(block), ok ? length : 0);
    }
    EVP_PKEY_free(key);
    // One failed block makes the whole result empty, even if earlier blocks were decrypted.
    return ok ? plain : std::string();
}

class TerminalInformation : public ::testing::Test {
protected:
    // The recipient's public key is registered with the relay, so certification through the relay
    // leads the engine to encrypt submissions that only the recipient's private key opens.
    void SetUp() override {
        ASSERT_EQ(varno_deep_supervise::GenerateKeyPair(m_recipient.publicText,
                                                         sizeof m_recipient.publicText,
                                                         m_recipient.privateText,
                                                         sizeof m_recipient.privateText),
                  0);
        m_relay = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
        varno_deep_supervise::TDSSourcePubKey key;
        strcpy(key.SourcePubKey, m_recipient.publicText);
        key.EncryptType = '1';
        strcpy(key.KeyInfo, "KI");
        ASSERT_EQ(m_relay->RegisterSourcePubKey(&key), 0);

        ASSERT_TRUE(m_listener.Ok());
        m_dir = ::testing::TempDir() + "korv_terminal_" + std::to_string(getpid()) + "_";
        m_engine = new CProbeEngine(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                    false);
        m_engine->RegisterSpi(&m_spi);
        std::string front = "tcp://127.0.0.1:" + std::to_string(m_listener.Port());
        m_engine->RegisterFront(&front[0]);
        m_engine->Init(1);
        m_peer = m_listener.Accept(kWait);
        ASSERT_NE(m_peer, nullptr);
        // Answering heartbeats keeps the session alive through the long waits below.
        m_peer->SetAnswerHeartbeats(true);
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

        // The same AppID, AuthCode and EncryptType go into the engine's request and into the
        // relay's check, so both sides see one user.
        strcpy(m_user.AppID, "client_app");
        strcpy(m_user.AuthCode, "auth-42");
        m_user.EncryptType = '1';
    }
    void TearDown() override {
        if (m_engine != nullptr) {
            m_engine->Release();
        }
        if (m_relay != nullptr) {
            CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(m_relay);
        }
        unlink((m_dir + "TraderApiresume.con").c_str());
    }

    // The next package of this TID on the dialog topics, skipping others.
    bool Next(uint32_t tid, TFtdcPackage& package) {
        // Packages of any other TID are read and dropped. A read that times out ends the search
        // with false.
        while (m_peer->ReadPackage(package, kWait)) {
            if (package.header.transactionId == tid) {
                return true;
            }
        }
        return false;
    }

    // Sends the engine's certification request and returns the relay's answer to it.
    std::string Certify() {
        CFTDKorvDSUserInfoField info;
        strcpy(info.AppID, m_user.AppID);
        strcpy(info.AuthCode, m_user.AuthCode);
        info.EncryptType = m_user.EncryptType;
        // Request id 7 is the one SendAnswer puts on every answer piece.
        EXPECT_EQ(m_engine->ReqDSUserCertification(&info, 7), 0);
        std::string request;
        TFtdcPackage p;
        // A long request arrives as chained pieces. Each piece is a 31-character AppID followed by
        // up to 801 characters of request, and the piece marked 'L' is the last.
        do {
            if (!Next(0x6001, p) || p.fields.size() != 1) {
                ADD_FAILURE() << "no certification request piece: " << m_peer->Error();
                return std::string();
            }
            CRecordReader r(p.fields[0].data);
            r.Text(31);
            request += r.Text(801);
        } while (p.header.chain != 'L');
        std::vector<char> answer(4097);
        int length = 0;
        varno_deep_supervise::TDSUserInfo user = m_user;
        EXPECT_EQ(m_relay->CheckProxyUserCertificate(&user, request.c_str(), answer.data(), 4097,
                                                     &length),
                  0);
        // The answer is returned up to its first NUL, within the 4097 bytes the relay was allowed.
        return answer.data();
    }

    // The answer as the server sends it, in pieces of at most 400 characters.
    bool SendAnswer(const std::string& answer) {
        // Rounds up: for example, 1000 characters give (1000+399)/400 = 3 pieces of 400, 400 and
        // 200.
        const int pieces = static_cast<int>((answer.size() + 399) / 400);
        for (int i = 1; i <= pieces; i++) {
            TFtdcPackage p = Package(0x6002, 'L', 7);
            // Every piece carries an info field with error 0 ahead of its data field.
            p.Add(0x3000, InfoBytes(0, ""));
            CFTDKorvDSUserCertRspDataField piece;
            strcpy(piece.AppID, m_user.AppID);
            const std::string part = answer.substr((i - 1) * 400, 400);
            memcpy(piece.UserCertRspData, part.data(), part.size());
            // CurrentNum counts from 1 to TotalNum, which lets the engine put the answer back
            // together.
            piece.TotalNum = pieces;
            piece.CurrentNum = i;
            p.Add(FieldIdOf<CFTDKorvDSUserCertRspDataField>(), WireOf(piece));
            if (!m_peer->SendPackage(p)) {
                return false;
            }
        }
        return true;
    }

    TRecipient m_recipient;
    CDeepSuperviseUserApi* m_relay = nullptr;
    varno_deep_supervise::TDSUserInfo m_user;
    CRawListener m_listener;
    std::string m_dir;
    CProbeEngine* m_engine = nullptr;
    CRecordingSpi m_spi;
    std::unique_ptr<CRawPeer> m_peer;
};

TEST_F(TerminalInformation, CertifiedLoginSubmitsInformationTheRecipientCanRead) {
    const std::string answer = Certify();
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(SendAnswer(answer));
    ASSERT_TRUE(m_spi.WaitFor("OnRspDSUserCertification", 1, kWait));
    // The last recorded call is the certification answer that was just waited for.
    const TSpiCall call = m_spi.Snapshot().back();
    EXPECT_TRUE(call.hasInfo);
    EXPECT_EQ(call.errorId, 0) << call.errorMsg;
    EXPECT_TRUE(m_engine->Certified());

    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "u1");
    strcpy(login.Password, "secret");
    // Once certified, the login is preceded by a 0x6003 submission. The two Next calls check that
    // order: the submission first, then the login package 0x5010.
    ASSERT_EQ(m_engine->ReqUserLogin(&login, 8), 0);
    TFtdcPackage p;
    ASSERT_TRUE(Next(0x6003, p)) << m_peer->Error();
    ASSERT_EQ(p.fields.size(), 1u);
    CRecordReader r(p.fields[0].data);
    EXPECT_EQ(r.Text(31), "client_app");
    const char status = r.Char();
    EXPECT_TRUE(status == '0' || status == '3') << status;
    // The submission text follows the AppID and the one-character status.
    const std::string information = ReadSubmission(m_recipient, r.Text(801));
    // Kind '1', the collection time, then ten more fields.
    EXPECT_TRUE(std::regex_match(information,
                                 std::regex("1@[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}(@[^@]*){10}")))
        << information;
    ASSERT_TRUE(Next(0x5010, p)) << m_peer->Error();
}

TEST_F(TerminalInformation, AnswersOnTheReactorWhileRequestsUseTheObject) {
    const std::string answer = Certify();
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(SendAnswer(answer));
    ASSERT_TRUE(m_spi.WaitFor("OnRspDSUserCertification", 1, kWait));

    // The request thread submits (reading the installed key) and twice asks for a new
    // certificate (replacing the own key pair) while answers keep arriving.
    constexpr int kSubmissions = 30;
    std::atomic<bool> done{false};
    std::atomic<int> submitted{0};
    // The requests run on their own thread, while this thread feeds answers that the reactor
    // thread handles on the same object.
    std::thread requests([&] {
        for (int i = 0; i < kSubmissions; i++) {
            // Counts the calls that return nonzero; all 30 are expected to.
            submitted += m_engine->ReqDSSubmitLocalSystemInfo(100 + i) ? 1 : 0;
            // With 30 submissions, the certificate is renewed after submissions 10 and 20.
            if (i == kSubmissions / 3 || i == 2 * kSubmissions / 3) {
                CFTDKorvDSUserInfoField info;
                strcpy(info.AppID, m_user.AppID);
                strcpy(info.AuthCode, m_user.AuthCode);
                info.EncryptType = '1';
                m_engine->ReqDSUserCertification(&info, 7);
            }
        }
        done = true;
    });
    // At most two answers in flight, so that a slow reactor never falls far behind.
    int answers = 1;
    while (!done) {
        ASSERT_TRUE(m_spi.WaitFor("OnRspDSUserCertification", static_cast<size_t>(answers - 1),
                                  kWait));
        ASSERT_TRUE(SendAnswer(answer));
        answers++;
        m_peer->Pump(2);
    }
    requests.join();
    EXPECT_EQ(submitted.load(), kSubmissions);
    // By now answers equals the number of answers sent, and each one must reach the callback.
    EXPECT_TRUE(m_spi.WaitFor("OnRspDSUserCertification", static_cast<size_t>(answers), kWait));

    // Every submission was encrypted whole with the recipient's key.
    for (int i = 0; i < kSubmissions; i++) {
        TFtdcPackage p;
        // Next skips the renewed certification requests that lie between submissions.
        ASSERT_TRUE(Next(0x6003, p)) << i << " " << m_peer->Error();
        CRecordReader r(p.fields.at(0).data);
        r.Text(31);
        r.Char();
        // Any block that cannot be decrypted makes the text empty. The "1@" prefix therefore shows
        // that the whole submission was read with the recipient's key.
        EXPECT_EQ(ReadSubmission(m_recipient, r.Text(801)).substr(0, 2), "1@") << i;
    }
}

} // namespace
