// Requests as a front receives them: a raw loopback peer reads the engine's bytes through the
// independent decoder.
#include "korvuserapi/EngineProbe.h"

#include "event/SelectReactor.h"
#include "support/RawPeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace korv_test;

namespace {

// Milliseconds that the accept and each package read may wait before the test fails.
constexpr int kWait = 5000;

// A raw listener stands in for the front, so the tests see the engine's requests byte for byte.
// SetUp waits for OnFrontConnected before any test runs, so every test's first request finds a
// live session.
class RequestWire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_listener.Ok());
        // A file name prefix, not a directory: it ends in "_" and the engine's files are named
        // prefix plus file name. The pid keeps concurrent runs apart.
        m_dir = ::testing::TempDir() + "korv_wire_" + std::to_string(getpid()) + "_";
        m_engine = new CProbeEngine(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                    false);
        // The certificate tests set prepareLength, localInfo and status on this fake and read the
        // results on the wire.
        m_engine->UseDeepSupervise(&m_ds);
        // The same engine seen through the public interface. Public requests go through m_api;
        // probe-only calls such as SetFlowControl and ReqDSUserCertification go through m_engine.
        m_api = m_engine;
        m_api->RegisterSpi(&m_spi);
        std::string front = "tcp://127.0.0.1:" + std::to_string(m_listener.Port());
        m_api->RegisterFront(&front[0]);
        m_api->Init(1);
        // The engine only starts connecting in Init, so the accept must come after it. A null peer
        // means nothing connected within kWait, and the ASSERT ends SetUp.
        m_peer = m_listener.Accept(kWait);
        ASSERT_NE(m_peer, nullptr);
        // The peer answers the engine's heartbeats itself, so Next never has to deal with them.
        m_peer->SetAnswerHeartbeats(true);
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    }
    // If the listener check failed, SetUp returned before m_api was set, so there is nothing to
    // release.
    void TearDown() override {
        if (m_api != nullptr) {
            m_api->Release();
        }
        // Removes the resume file the engine wrote under the prefix.
        unlink((m_dir + "TraderApiresume.con").c_str());
    }

    // The next package on the dialog topics; false when none comes in time.
    bool Next(TFtdcPackage& package) { return m_peer->ReadPackage(package, kWait); }

    CRawListener m_listener;
    std::string m_dir;
    CKorvFtdcUserApi* m_api = nullptr;
    CProbeEngine* m_engine = nullptr;
    CFakeDeepSupervise m_ds;
    // The engine keeps pointers to m_ds and m_spi. Release in TearDown runs before these members
    // are destroyed.
    CRecordingSpi m_spi;
    std::unique_ptr<CRawPeer> m_peer;
};

// The request table as the protocol defines it, typed in row by row: operation, record, TID,
// dialog topic, the record's FieldID and whether the request log gets a line.
TEST_F(RequestWire, EveryPlainRequestGoesOutWithItsTidTopicAndRecord) {
    // Room for the whole table on the query topic, whose own limits are 10 and 5 per second.
    m_engine->SetFlowControl(4, 1000, 1000);
    // Removed first, so lines from an earlier run cannot join the comparison.
    const std::string log = m_dir + "requests.log";
    unlink(log.c_str());
    ASSERT_EQ(m_api->OpenRequestLog(log.c_str()), 0);
    // size is the packed stream size of the record, which must equal the field's length on the
    // wire. send builds a default record and makes the request.
    struct TRow {
        const char* name;
        uint32_t tid;
        uint16_t topic;
        uint16_t fieldId;
        bool logged;
        unsigned int size;
        std::function<int(CFtdcUserApiImpl*, int)> send;
    };
// #Name stringizes the method name, which serves both as the failure label and as the expected log
// entry.
#define ROW(Name, Record, Tid, Topic, FieldId, Logged)                                     \
    TRow {                                                                                 \
        #Name, Tid, Topic, FieldId, Logged, FtdDescribe<Record>().GetStreamSize(),         \
            [](CFtdcUserApiImpl* api, int id) {                                            \
                Record r;                                                                  \
                return api->Name(&r, id);                                                  \
            }                                                                              \
    }
    const TRow rows[] = {
        ROW(ReqDumpMemDb, CFTDKorvReqDumpMemDbField, 0x5001, 1, 0x3002, true),
        ROW(ReqUserLogout, CFTDKorvReqUserLogoutField, 0x5014, 1, 0x3013, true),
        ROW(ReqPasswordUpdate, CFTDKorvReqPasswordUpdateField, 0x5016, 1, 0x3015, true),
        ROW(ReqOrderInsert, CFTDKorvReqOrderInsertField, 0x5018, 1, 0x3017, true),
        ROW(ReqOrderAction, CFTDKorvReqOrderActionField, 0x501a, 1, 0x3019, true),
        ROW(ReqExeOrderInsert, CFTDKorvReqExeOrderInsertField, 0x501c, 1, 0x301b, true),
        ROW(ReqExeOrderAction, CFTDKorvReqExeOrderActionField, 0x501e, 1, 0x301d, true),
        ROW(ReqCoverInsert, CFTDKorvReqCoverInsertField, 0x5020, 1, 0x301f, true),
        ROW(ReqQuote, CFTDKorvReqQuoteField, 0x5022, 1, 0x3021, true),
        ROW(ReqInquiry, CFTDKorvReqInquiryField, 0x5024, 1, 0x3023, true),
        ROW(ReqQryProduct, CFTDKorvReqQryProductField, 0x5080, 4, 0x3081, false),
        ROW(ReqQryStock, CFTDKorvReqQryStockField, 0x5082, 4, 0x3083, false),
        ROW(ReqQryOrder, CFTDKorvReqQryOrderField, 0x5084, 4, 0x3085, false),
        ROW(ReqQryTrade, CFTDKorvReqQryTradeField, 0x5086, 4, 0x3086, false),
        ROW(ReqQryExeOrder, CFTDKorvReqQryExeOrderField, 0x5088, 4, 0x3087, false),
        ROW(ReqQryCover, CFTDKorvReqQryCoverField, 0x508a, 4, 0x3088, false),
        ROW(ReqQryQuote, CFTDKorvReqQryQuoteField, 0x508c, 4, 0x3089, false),
        ROW(ReqQryInquiry, CFTDKorvReqQryInquiryField, 0x508e, 4, 0x308a, false),
        ROW(ReqQryUserInvestor, CFTDKorvReqQryUserInvestorField, 0x50a0, 4, 0x30a0, false),
        ROW(ReqQryInvestorAccount, CFTDKorvReqQryInvestorAccountField, 0x50a2, 4, 0x30a2, false),
        ROW(ReqQryInvestorPosition, CFTDKorvReqQryInvestorPositionField, 0x50a4, 4, 0x30a4, false),
        ROW(ReqQryInvestorFee, CFTDKorvReqQryInvestorFeeField, 0x50a6, 4, 0x30a6, false),
        ROW(ReqQryInvestorMargin, CFTDKorvReqQryInvestorMarginField, 0x50a8, 4, 0x30a8, false),
        ROW(ReqQryPositionLimit, CFTDKorvReqQryPositionLimitField, 0x50aa, 4, 0x30aa, false),
        ROW(ReqQryBuyLimit, CFTDKorvReqQryBuyLimitField, 0x50ac, 4, 0x30ac, false),
        ROW(ReqQryCoverInfo, CFTDKorvReqQryCoverInfoField, 0x50ae, 4, 0x30ae, false),
        ROW(ReqQryExchangeFee, CFTDKorvReqQryExchangeFeeField, 0x50b0, 4, 0x30b0, false),
        ROW(ReqSubMarketData, CFTDKorvSubMarketDataField, 0x50c4, 1, 0x30d0, true),
        ROW(ReqUnSubMarketData, CFTDKorvSubMarketDataField, 0x50c6, 1, 0x30d0, true),
        ROW(ReqCombMargin, CFTDKorvReqCombMarginField, 0x5100, 1, 0x30f0, true),
        ROW(ReqQryCombMargin, CFTDKorvReqQryCombMarginField, 0x5104, 4, 0x30f2, false),
        ROW(ReqQryCombPosition, CFTDKorvReqQryCombPositionField, 0x5106, 4, 0x30f4, false),
        ROW(ReqQryCombPositionDetail, CFTDKorvReqQryCombPositionDetailField, 0x5108, 4, 0x30f6, false),
        ROW(ReqQryCombStrategyInfo, CFTDKorvReqQryCombStrategyInfoField, 0x510a, 4, 0x30f8, false),
        ROW(ReqQryInvestorCombMargin, CFTDKorvReqQryInvestorCombMarginField, 0x510c, 4, 0x30fa, false),
        ROW(ReqCombExeOrderInsert, CFTDKorvReqCombExeOrderInsertField, 0x510f, 1, 0x30fd, true),
        ROW(ReqCombExeOrderAction, CFTDKorvReqCombExeOrderActionField, 0x5111, 1, 0x30ff, true),
        ROW(ReqQryCombExeOrder, CFTDKorvReqQryCombExeOrderField, 0x5117, 4, 0x308b, false),
        ROW(ReqDSOfflineInfo, CFTDKorvDSOfflineInfoField, 0x6007, 1, 0x3109, true),
    };
#undef ROW
    // Next sequence number per topic, indexed by topic number; only 1 and 4 are used. Each topic
    // counts on its own: the ten topic-1 rows get 1 to 10, ReqQryProduct starts topic 4 at 1, and
    // ReqSubMarketData takes 11 on topic 1.
    uint32_t sequence[5] = {0, 0, 0, 0, 0};
    // Pre-incremented in the loop, so the first row goes out with request ID 101.
    int requestId = 100;
    for (const TRow& row : rows) {
        // Each request is read back before the next one is sent, so every package is matched with
        // its own row.
        ASSERT_EQ(row.send(m_engine, ++requestId), 0) << row.name;
        TFtdcPackage p;
        ASSERT_TRUE(Next(p)) << row.name << ": " << m_peer->Error();
        EXPECT_EQ(p.header.transactionId, row.tid) << row.name;
        EXPECT_EQ(p.header.sequenceSeries, row.topic) << row.name;
        EXPECT_EQ(p.header.sequenceNo, ++sequence[row.topic]) << row.name;
        // A request that fits in one package is sent as the last piece of its chain.
        EXPECT_EQ(p.header.chain, 'L') << row.name;
        EXPECT_EQ(p.header.requestId, static_cast<uint32_t>(requestId)) << row.name;
        ASSERT_EQ(p.fields.size(), 1u) << row.name;
        EXPECT_EQ(p.fields[0].id, row.fieldId) << row.name;
        EXPECT_EQ(p.fields[0].data.size(), row.size) << row.name;
    }
    // Only the topic-1 rows are logged. They are expected in table order.
    std::vector<std::string> expectedLines;
    for (const TRow& row : rows) {
        if (row.logged) {
            expectedLines.push_back(std::string(",") + row.name + ",0,");
        }
    }
    std::vector<std::string> lines = LogLines(log);
    // Each line is cut at its first '['. A line without one stays whole, because find returns
    // npos.
    for (std::string& line : lines) {
        line = line.substr(0, line.find('['));
    }
    EXPECT_EQ(lines, expectedLines);
    unlink(log.c_str());
}

TEST_F(RequestWire, OrderRecordIsPackedBigEndianAndTheCallersRecordIsLeftAlone) {
    CFTDKorvReqOrderInsertField order;
    strcpy(order.UserCustom, "note");
    strcpy(order.InvestorID, "0001234567");
    order.ExchangeID = '1';
    strcpy(order.StockCode, "10000031");
    order.OrderType = '0';
    order.PriceType = '2';
    order.SubAcctNo = -2;
    order.UserOrderLocalID = 0x01020304;
    order.Volume = 10;
    order.Price = 0.1875;
    // Kept so the memcmp can show that packing did not rewrite the caller's record in place.
    const CFTDKorvReqOrderInsertField before = order;
    // Request ID -7 goes out as 0xfffffff9, its 32-bit two's complement.
    ASSERT_EQ(m_api->ReqOrderInsert(&order, -7), 0);
    EXPECT_EQ(memcmp(&before, &order, sizeof(order)), 0);

    TFtdcPackage p;
    ASSERT_TRUE(Next(p)) << m_peer->Error();
    EXPECT_EQ(p.header.requestId, 0xfffffff9u);
    ASSERT_EQ(p.fields.size(), 1u);
    // The fields are read in record order at fixed widths. The distinct bytes of 0x01020304 show
    // any byte-order mix-up. Ok with nothing left means the widths cover the record exactly.
    CRecordReader r(p.fields[0].data);
    EXPECT_EQ(r.Text(33), "note");
    EXPECT_EQ(r.Text(19), "0001234567");
    EXPECT_EQ(r.Char(), '1');
    EXPECT_EQ(r.Text(11), "10000031");
    EXPECT_EQ(r.Char(), '0');
    EXPECT_EQ(r.Char(), '2');
    EXPECT_EQ(r.Int(), -2);
    EXPECT_EQ(r.Int(), 0x01020304);
    EXPECT_EQ(r.Int(), 10);
    EXPECT_EQ(r.Double(), 0.1875);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Remaining(), 0u);
}

// Instrument lists: their pages, chains, request IDs and the closing dissemination package.
TEST_F(RequestWire, InstrumentListsArePagedAt249) {
    // One expected package, in the order it arrives.
    struct TPage {
        uint8_t chain;
        uint32_t requestId;
        size_t instruments;  // SIZE_MAX: the dissemination package
    };
    constexpr size_t kDissemination = SIZE_MAX;
    // For example, subscribing 250 gives a 'C' page of 249 with request ID 9, a 'C' page of 1 with
    // ID 0, then the dissemination as 'L'. Unsubscribing 250 ends on the one-instrument page as
    // 'L'. An empty list still sends one empty page.
    struct TCase {
        bool subscribe;
        int count;
        std::vector<TPage> pages;
    } cases[] = {
        {true, 249, {{'C', 9, 249}, {'L', 0, kDissemination}}},
        {true, 250, {{'C', 9, 249}, {'C', 0, 1}, {'L', 0, kDissemination}}},
        {true, 0, {{'C', 9, 0}, {'L', 0, kDissemination}}},
        {false, 0, {{'L', 9, 0}}},
        {false, 250, {{'C', 9, 249}, {'L', 0, 1}}},
    };
    // Exchange character '1', then codes 600000 to 600249.
    std::vector<std::string> texts;
    for (int i = 0; i < 250; i++) {
        texts.push_back("1" + std::to_string(600000 + i));
    }
    // Points into texts, which is not resized afterwards, so the pointers stay valid.
    std::vector<char*> list;
    for (std::string& t : texts) {
        list.push_back(&t[0]);
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.subscribe ? "Sub " : "UnSub ") + std::to_string(c.count));
        const int result = c.subscribe ? m_api->SubMarketData(list.data(), c.count, 9)
                                       : m_api->UnSubMarketData(list.data(), c.count, 9);
        EXPECT_EQ(result, 0);
        // Counts instruments across the pages of one case, so a second page's single instrument is
        // 600249.
        size_t sent = 0;
        for (const TPage& page : c.pages) {
            TFtdcPackage p;
            ASSERT_TRUE(Next(p)) << m_peer->Error();
            EXPECT_EQ(p.header.transactionId, c.subscribe ? 0x50c4u : 0x50c6u);
            EXPECT_EQ(p.header.sequenceSeries, 1);
            EXPECT_EQ(p.header.chain, page.chain);
            EXPECT_EQ(p.header.requestId, page.requestId);
            if (page.instruments == kDissemination) {
                // The dialog topics, ascending, at their received counts (none received yet).
                ASSERT_EQ(p.fields.size(), 2u);
                // Topics 1 then 4, each paired with a received count of 0, because the peer sends
                // nothing. The check holds in every case on the shared session.
                for (size_t i = 0; i < 2; i++) {
                    EXPECT_EQ(p.fields[i].id, FieldIdOf<CFTDKorvDisseminationField>());
                    CRecordReader r(p.fields[i].data);
                    EXPECT_EQ(r.Int(), i == 0 ? 1 : 4);
                    EXPECT_EQ(r.Int(), 0);
                }
                continue;
            }
            ASSERT_EQ(p.fields.size(), page.instruments);
            for (const TFieldRecord& field : p.fields) {
                EXPECT_EQ(field.id, FieldIdOf<CFTDKorvSubMarketDataField>());
                CRecordReader r(field.data);
                EXPECT_EQ(r.Char(), '1');
                EXPECT_EQ(r.Text(11), std::to_string(600000 + sent));
                sent++;
            }
        }
    }
}

TEST_F(RequestWire, InstrumentTextIsExchangeCharacterThenAtMostTenCodeCharacters) {
    // The long code is cut to ten characters, "4" gives an empty code, and the empty string gives
    // '\0' as its exchange character.
    std::string texts[] = {"2123456", "312345678901234", "4", ""};
    char* list[] = {&texts[0][0], &texts[1][0], &texts[2][0], &texts[3][0], nullptr};
    // A count of 5 covers the null fifth entry.
    ASSERT_EQ(m_api->UnSubMarketData(list, 5, 1), 0);
    TFtdcPackage p;
    ASSERT_TRUE(Next(p)) << m_peer->Error();
    ASSERT_EQ(p.fields.size(), 4u);  // the null entry is skipped
    const char exchanges[] = {'2', '3', '4', '\0'};
    const char* codes[] = {"123456", "1234567890", "", ""};
    for (size_t i = 0; i < 4; i++) {
        CRecordReader r(p.fields[i].data);
        EXPECT_EQ(r.Char(), exchanges[i]);
        EXPECT_EQ(r.Text(11), codes[i]);
    }
}

TEST_F(RequestWire, CertificateRequestGoesOutIn800BytePieces) {
    CFTDKorvDSUserInfoField info;
    strcpy(info.AppID, "client_app");
    const auto pattern = [](int i) { return static_cast<char>('A' + i % 26); };
    for (int length : {1600, 1601}) {
        SCOPED_TRACE(length);
        // Sets how many bytes the fake produces for the certification to split.
        m_ds.prepareLength = length;
        ASSERT_EQ(m_engine->ReqDSUserCertification(&info, 4), 0);
        // Rounds up: 1600 gives 2 full pieces, 1601 gives 3, the last one holding a single byte.
        const int pieces = (length + 799) / 800;
        for (int i = 1; i <= pieces; i++) {
            TFtdcPackage p;
            ASSERT_TRUE(Next(p)) << m_peer->Error();
            EXPECT_EQ(p.header.transactionId, 0x6001u);
            // Every piece but the last is a 'C' link. All pieces share the caller's request ID.
            EXPECT_EQ(p.header.chain, i == pieces ? 'L' : 'C');
            EXPECT_EQ(p.header.requestId, 4u);
            ASSERT_EQ(p.fields.size(), 1u);
            CRecordReader r(p.fields[0].data);
            EXPECT_EQ(r.Text(31), "client_app");
            std::string data;
            // Takes offsets from (i-1)*800 up to the smaller of length and i*800. For length 1601,
            // piece 3 is offset 1600 alone, which is 'A' + 14, or "O".
            for (int at = (i - 1) * 800; at < length && at < i * 800; at++) {
                data += pattern(at);
            }
            EXPECT_EQ(r.Text(801), data);
            // Each piece carries the piece total and its own 1-based index.
            EXPECT_EQ(r.Int(), pieces);
            EXPECT_EQ(r.Int(), i);
        }
    }
}

TEST_F(RequestWire, LocalInformationCarriesTheLastAppIDAndTheCollectionStatus) {
    CFTDKorvDSUserInfoField info;
    strcpy(info.AppID, "client_app");
    m_ds.prepareLength = 0;  // nothing to send: only the AppID is kept
    ASSERT_EQ(m_engine->ReqDSUserCertification(&info, 1), 0);
    // 800 characters, the full 801-width text without its terminator.
    m_ds.localInfo.assign(800, 'i');
    m_ds.status = '3';
    ASSERT_TRUE(m_engine->ReqDSSubmitLocalSystemInfo(5));
    TFtdcPackage p;
    ASSERT_TRUE(Next(p)) << m_peer->Error();
    EXPECT_EQ(p.header.transactionId, 0x6003u);
    EXPECT_EQ(p.header.chain, 'L');
    EXPECT_EQ(p.header.requestId, 5u);
    ASSERT_EQ(p.fields.size(), 1u);
    CRecordReader r(p.fields[0].data);
    // The AppID comes from the earlier certification call, because this request carries none of
    // its own.
    EXPECT_EQ(r.Text(31), "client_app");
    EXPECT_EQ(r.Char(), '3');
    EXPECT_EQ(r.Text(801), std::string(800, 'i'));
}

} // namespace
