// The certification requests and the certificate answer, with a terminal-information object
// whose answers the test chooses.
#include "korvuserapi/EngineProbe.h"

#include "event/SelectReactor.h"
#include "support/ChildProcess.h"
#include "support/KeyPairGate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace korv_test;

namespace {

// The first 17 characters of each longer line are a fixed-width prefix that the tests do not
// compare, and they are dropped. Lines of 17 characters or fewer are kept whole. A missing file
// gives an empty list.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line.size() > 17 ? line.substr(17) : line);
    }
    return lines;
}

// Each test gets a new probe engine under a per-process temp prefix, wired to the fake
// terminal-information object and a recording callback object before any package is dispatched.
class Certification : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ::testing::TempDir() + "korv_cert_" + std::to_string(getpid()) + "_";
        m_engine = new CProbeEngine(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                    false);
        m_engine->UseDeepSupervise(&m_ds);
        m_engine->RegisterSpi(&m_spi);
    }
    void TearDown() override {
        m_engine->Release();
        unlink(LogPath().c_str());
        // The resume file's name is the prefix, then the engine name "TraderApi", then
        // "resume.con". It is removed so the next test starts without a saved resume record.
        unlink((m_dir + "TraderApiresume.con").c_str());
    }
    std::string LogPath() const { return m_dir + "cert.log"; }

    // One piece of a certificate answer.
    void Answer(int current, int total, const std::string& data, int errorId = 0,
                bool withRecord = true, uint32_t requestId = 21, CProbeEngine* engine = nullptr) {
        // This builds a last (chain 'L') 0x6002 package with the response information first. The
        // message is "refused" only when errorId is nonzero. The data is cut to leave room for a
        // terminator, and the package is dispatched on topic 1 to the given engine, or to the
        // fixture's engine.
        TFtdcPackage p = Package(0x6002, 'L', requestId);
        p.Add(0x3000, InfoBytes(errorId, errorId != 0 ? "refused" : ""));
        if (withRecord) {
            CFTDKorvDSUserCertRspDataField piece;
            strcpy(piece.AppID, "app");
            strncpy(piece.UserCertRspData, data.c_str(), sizeof(piece.UserCertRspData) - 1);
            piece.CurrentNum = current;
            piece.TotalNum = total;
            p.Add(FieldIdOf<CFTDKorvDSUserCertRspDataField>(), WireOf(piece));
        }
        CReceived received(p);
        // Inside this void helper a failed ASSERT only returns from Answer; the test goes on.
        ASSERT_GT(received.Valid(), 0);
        (engine != nullptr ? engine : m_engine)->DispatchPackage(received.Get(), 1);
    }

    std::string m_dir;
    CProbeEngine* m_engine = nullptr;
    CFakeDeepSupervise m_ds;
    CRecordingSpi m_spi;
};

TEST_F(Certification, AnAnswerInPiecesIsRegisteredWholeAndCalledBackOnce) {
    ASSERT_EQ(m_engine->OpenResponseLog(LogPath().c_str()), 0);
    // Pieces 1 and 2 of 3 are only gathered, so no callback and no certified state follow until
    // piece 3 arrives.
    Answer(1, 3, "first-");
    Answer(2, 3, "second-");
    EXPECT_TRUE(m_spi.calls.empty());
    EXPECT_FALSE(m_engine->Certified());
    Answer(3, 3, "third");
    // The three pieces reach registration as one string, in piece order.
    ASSERT_EQ(m_ds.registered, std::vector<std::string>{"first-second-third"});
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_EQ(m_spi.calls[0].name, "OnRspDSUserCertification");
    EXPECT_EQ(m_spi.calls[0].As<CFTDKorvDSUserCertRspDataField>().CurrentNum, 3);
    EXPECT_TRUE(m_spi.calls[0].hasInfo);
    EXPECT_EQ(m_spi.calls[0].errorId, 0);
    EXPECT_EQ(m_spi.calls[0].requestId, 21);
    EXPECT_TRUE(m_spi.calls[0].isLast);
    EXPECT_TRUE(m_engine->Certified());
    // A successful registration empties the gathered stream.
    EXPECT_EQ(m_engine->CertStream(), "");
    // Every piece is logged, with its response information.
    const std::vector<std::string> lines = Lines(LogPath());
    // Every piece writes one log line, so three pieces give three lines, although only one
    // callback is made.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ",OnRspDSUserCertification,0,,[CFTDKorvDSUserCertRspDataField,AppID,app,"
                        "AppIDType,,UserCertRspData,first-,TotalNum,3,CurrentNum,1]");

    // A new answer clears the certified state; its piece numbered 1 starts the stream anew.
    m_ds.registerResult = -1;
    // With registration failing, the stream "stale-" plus "kept" stays gathered after the last
    // piece. The next piece numbered 1 therefore has to throw it away, not append to it.
    Answer(1, 2, "stale-");
    Answer(2, 2, "kept");
    EXPECT_EQ(m_engine->CertStream(), "stale-kept");
    m_ds.registerResult = 0;
    // Piece 1 drops the stale stream and clears the certified state, so registration later sees
    // only "fresh-end".
    Answer(1, 2, "fresh-");
    EXPECT_FALSE(m_engine->Certified());
    Answer(2, 2, "end");
    EXPECT_EQ(m_ds.registered.back(), "fresh-end");
    EXPECT_TRUE(m_engine->Certified());
}

TEST_F(Certification, ARefusedRegistrationAnswersWithTheEnginesOwnError) {
    m_ds.registerResult = -1;
    // The fake refuses registration, so the callback carries -1 and the engine's own message
    // instead of the package's zero error. The stream is kept.
    Answer(1, 1, "cert");
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_EQ(m_spi.calls[0].errorId, -1);
    // "本地认证失败"
    EXPECT_EQ(m_spi.calls[0].errorMsg, "\xb1\xbe\xb5\xd8\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc");
    EXPECT_FALSE(m_engine->Certified());
    EXPECT_EQ(m_engine->CertStream(), "cert");
    CFTDKorvDSProxySubmitDataField submit;
    const TChildResult child =
        RunInChild([&] { ExitChild(-m_engine->ReqDSProxySubmitInfo(&submit, 1)); });
    EXPECT_EQ(child.exitCode, 3);
}

TEST_F(Certification, ServerErrorsAndMissingRecordsAreCalledBackAtOnce) {
    // The first piece carries a server error (17) and the second has no record. Each is called
    // back at once, without waiting for the other pieces, and neither is registered.
    Answer(1, 3, "x", 17);
    Answer(1, 3, "", 0, false);
    ASSERT_EQ(m_spi.calls.size(), 2u);
    EXPECT_TRUE(m_spi.calls[0].hasRecord);
    EXPECT_EQ(m_spi.calls[0].errorId, 17);
    EXPECT_EQ(m_spi.calls[0].errorMsg, "refused");
    EXPECT_FALSE(m_spi.calls[1].hasRecord);
    EXPECT_TRUE(m_spi.calls[1].isLast);
    EXPECT_TRUE(m_ds.registered.empty());
}

TEST_F(Certification, ProxyCertificateCheckGoesToTheTerminalInformationOnceCertified) {
    Answer(1, 1, "cert");
    ASSERT_TRUE(m_engine->Certified());
    CFTDKorvDSProxyCheckUserInfoField check;
    strcpy(check.AppID, "relay");
    CFTDKorvDSProxyUserCertInField in;
    // The input has no terminator. The fake sees one character fewer than the buffer holds, and
    // the check below shows the caller's last byte was not overwritten.
    memset(in.UserCertReqInfo, 'q', sizeof(in.UserCertReqInfo));  // no terminator of its own
    CFTDKorvDSProxyUserCertOutField out;
    m_ds.proxyResult = 5;
    // The fake's result is returned unchanged, and its answer is copied into out with its length:
    // "answer" gives 6.
    EXPECT_EQ(m_engine->RegisterDSProxyUserCert(&check, &in, &out, 0), 5);
    EXPECT_EQ(m_ds.lastAppID, "relay");
    EXPECT_EQ(m_ds.lastCertIn, std::string(sizeof(in.UserCertReqInfo) - 1, 'q'));
    EXPECT_STREQ(out.UserCertRspInfo, "answer");
    EXPECT_EQ(out.UserCertRspInfoLen, 6);
    EXPECT_EQ(in.UserCertReqInfo[sizeof(in.UserCertReqInfo) - 1], 'q');
}

// The reactor registers an answer while an application thread is still generating the key pair
// of its next certification request.
TEST_F(Certification, AnAnswerIsRegisteredWhileAKeyPairIsBeingGenerated) {
    // This engine has no fake terminal-information object, so registering "not a certificate"
    // fails with -1. The gate holds key-pair generation so the answer arrives mid-request.
    korv_test::CKeyPairGate gate({"public", "private"}, {"public", "private"}, true);
    CProbeEngine* real = new CProbeEngine(new varno_nkt::CSelectReactor(), m_dir.c_str(),
                                          "TraderApi", false);
    CRecordingSpi spi;
    real->RegisterSpi(&spi);
    // The thread takes the engine by pointer. It is joined before Release, so the engine outlives
    // the request.
    std::thread request([real] {
        CFTDKorvDSUserInfoField info;
        strcpy(info.AppID, "app");
        info.EncryptType = '1';
        real->ReqDSUserCertification(&info, 4);
    });
    // This waits until the request thread is inside key-pair generation, so the answer below is
    // dispatched while generation is held.
    gate.WaitUntilHeld();
    Answer(1, 1, "not a certificate", 0, true, 21, real);
    EXPECT_FALSE(gate.GaveUp());
    gate.Release();
    request.join();
    ASSERT_EQ(spi.calls.size(), 1u);
    EXPECT_EQ(spi.calls[0].errorId, -1);
    real->Release();
}

// Without session every piece request fails at its first piece; what is printed and logged.
TEST_F(Certification, CertificateRequestsPrintTheirFailures) {
    ASSERT_EQ(m_engine->OpenRequestLog(LogPath().c_str()), 0);
    CFTDKorvDSUserInfoField info;
    strcpy(info.AppID, "client_app");
    // Each case sets the fake's prepare result and data length, then gives the request's expected
    // result and exact printed text. The 20000 case gives the same 13 pieces as a length equal to
    // the buffer.
    struct TCase {
        int prepareResult;
        int length;
        int result;
        const char* printed;
    } cases[] = {
        {-2, 100, -3, "UserApiImpl, call DS::PrepareUserCertificate failed. retVal[-2]\n"},
        {0, 0, 0, ""},
        {0, 1601, -1,
         "UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[3], "
         "current split[1]. retVal[-1]\n"},
        // A length past the buffer is taken as the buffer.
        {0, 20000, -1,
         "UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[13], "
         "current split[1]. retVal[-1]\n"},
    };
    for (const TCase& c : cases) {
        m_ds.prepareResult = c.prepareResult;
        m_ds.prepareLength = c.length;
        // Each request runs in a child process. Its exit code reports whether the result and the
        // stored AppID matched, and its standard output is compared whole.
        const TChildResult child = RunInChild([&] {
            const int result = m_engine->ReqDSUserCertification(&info, 4);
            korv_test::ExitChild(result == c.result && m_engine->AppID() == "client_app" ? 0 : 1);
        });
        EXPECT_EQ(child.exitCode, 0) << c.length;
        EXPECT_EQ(child.out, c.printed);
    }
    // The piece is logged with its data left out.
    const std::vector<std::string> expected = {
        ",ReqDSUserCertStreamInfo,-1,[CFTDKorvDSUserCertReqDataField,AppID,client_app,"
        "UserCertReqData,,TotalNum,3,CurrentNum,1]",
        ",ReqDSUserCertStreamInfo,-1,[CFTDKorvDSUserCertReqDataField,AppID,client_app,"
        "UserCertReqData,,TotalNum,13,CurrentNum,1]"};
    // Only the two cases that reached a send wrote a line. A failed prepare or a zero length logs
    // nothing, and the -1 column is the send's result.
    EXPECT_EQ(Lines(LogPath()), expected);
}

// Each case sets what the fake's collector returns and how long its information is. The submission
// must fail in every case; only the printed reason differs.
TEST_F(Certification, LocalInformationSubmissionPrintsWhyItFailed) {
    struct TCase {
        int collected;
        size_t length;
        const char* printed;
    } cases[] = {
        // "看穿监管信息采集失败. 返回值"
        {-3, 10, "CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo, \xbf\xb4\xb4\xa9\xbc\xe0\xb9"
                 "\xdc\xd0\xc5\xcf\xa2\xb2\xc9\xbc\xaf\xca\xa7\xb0\xdc. \xb7\xb5\xbb\xd8\xd6\xb5 -3\n"},
        // "看穿监管采集信息过大。长度"
        {0, 801, "CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo, \xbf\xb4\xb4\xa9\xbc\xe0\xb9"
                 "\xdc\xb2\xc9\xbc\xaf\xd0\xc5\xcf\xa2\xb9\xfd\xb4\xf3\xa1\xa3\xb3\xa4\xb6\xc8 801\n"},
        // 800 characters pass the size check; without session the flow refuses them.
        {0, 800, "Error: RequestToDialogFlow failed. retVal [-1]\n"},
    };
    for (const TCase& c : cases) {
        m_ds.localInfoResult = c.collected;
        m_ds.localInfo.assign(c.length, 'i');
        const TChildResult child =
            RunInChild([&] { ExitChild(m_engine->ReqDSSubmitLocalSystemInfo(3) ? 1 : 0); });
        EXPECT_EQ(child.exitCode, 0) << c.length;
        EXPECT_EQ(child.out, c.printed);
    }
}

} // namespace
