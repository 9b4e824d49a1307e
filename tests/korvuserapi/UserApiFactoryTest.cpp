/*
 * Builds the trader and market-data variants of the user API in a fresh temporary folder, then
 * checks each one's kind, name, first subscriber's window and empty trading day. It also checks
 * that each variant leaves its resume file and refuses an order request with -1.
 */
#include "korvuserapi/FtdcUserApiImpl.h"
#include "korvuserapi/FtdcUserSubscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

TEST(UserApiFactory, BuildsEitherVariantOnAReactorOfItsOwn) {
    char pattern[] = "/tmp/korv_factoryXXXXXX";
    // The trailing slash lets path plus name form a file inside the folder, as the stat check
    // below expects.
    const std::string path = std::string(mkdtemp(pattern)) + "/";
    struct TRow {
        bool marketData;
        const char* name;
        int window;
    } rows[] = {{false, "TraderApi", 100}, {true, "MduserApi", 0x7FFFFFFF}};
    for (const TRow& row : rows) {
        CKorvFtdcUserApi* api = CreateFtdcUserApiVariant(path.c_str(), row.name, row.marketData);
        auto* engine = dynamic_cast<CFtdcUserApiImpl*>(api);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->IsMarketData(), row.marketData);
        EXPECT_EQ(engine->GetName(), row.name);
        EXPECT_EQ(engine->FindSubscriber(1)->GetWindow(), row.window);
        EXPECT_STREQ(api->GetTradingDay(), "");
        struct stat info;
        // The resume file must already exist right after creation.
        EXPECT_EQ(stat((path + row.name + "resume.con").c_str(), &info), 0);
        CFTDKorvReqOrderInsertField order;
        EXPECT_EQ(api->ReqOrderInsert(&order, 1), -1);
        // Release, not delete, ends each variant before the next is built in the same folder.
        api->Release();
    }
    std::system(("rm -rf " + path).c_str());
}

} // namespace
