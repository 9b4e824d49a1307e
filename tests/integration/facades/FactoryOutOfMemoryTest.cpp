// Factories and Init that run out of memory, through the two libraries as an application uses
// them: every call fails as it fails for any reason, with its line, and the process goes on.
#include "FailingAllocation.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// One facade of either library, made, started and ended through its interface.
struct TFacadeKind {
    const char* name;
    // -1 when the factory gave null, else how many of its allocations failed.
    long (*make)(const char* flowPath, long failAt);
    // What a request returns after an Init whose memory ran out from allocation failAt on.
    int (*startFailing)(const char* flowPath, long failAt);
};

template <class TApi, TApi* (*Create)(const char*)>
long MakeFailing(const char* path, long failAt) {
    korv_test::FailAllocation(failAt);
    TApi* api = Create(path);
    const long failed = korv_test::FailedAllocations();
    korv_test::StopFailingAllocations();
    if (api != nullptr) {
        api->Release();
    }
    return api == nullptr ? -1 : failed;
}

template <class TApi, TApi* (*Create)(const char*)>
int StartFailing(const char* path, long failAt) {
    TApi* api = Create(path);
    char front[] = "tcp://127.0.0.1:1";
    api->RegisterFront(front);
    korv_test::FailAllocation(failAt, true);
    api->Init();
    korv_test::StopFailingAllocations();
    CFTDKorvReqUserLoginField login{};
    const int result = api->ReqUserLogin(&login, 1);
    api->Release();
    return result;
}

const TFacadeKind kKinds[] = {
    {"trader", &MakeFailing<CKorvFtdcTraderApi, &CKorvFtdcTraderApi::CreateFtdcTraderApi>,
     &StartFailing<CKorvFtdcTraderApi, &CKorvFtdcTraderApi::CreateFtdcTraderApi>},
    {"mduser", &MakeFailing<CKorvFtdcMduserApi, &CKorvFtdcMduserApi::CreateFtdcMduserApi>,
     &StartFailing<CKorvFtdcMduserApi, &CKorvFtdcMduserApi::CreateFtdcMduserApi>},
};

// Runs body in a child process, given a flow path of its own; exit code -1 when none was made.
korv_test::TChildResult RunWithFlowPath(const std::function<void(const char* path)>& body) {
    korv_test::CFlowDirectory flow;
    if (!flow.Made()) {
        return {};
    }
    const std::string path = flow.Prefix();
    return korv_test::RunInChild([&] { body(path.c_str()); });
}

// Every allocation of the factory fails in turn: each such call returns null with its line, and
// once none is left to fail, the facade is made.
TEST(FactoryOutOfMemory, FactoryReturnsNullWithItsLineWhereverItsMemoryRunsOut) {
    for (const TFacadeKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const korv_test::TChildResult child = RunWithFlowPath([&](const char* path) {
            long nulls = 0;
            for (long failAt = 0;; ++failAt) {
                const long made = kind.make(path, failAt);
                if (made < 0) {
                    ++nulls;
                } else if (made == 0) {
                    break;
                }
            }
            printf("nulls %ld\n", nulls);
        });
        ASSERT_EQ(child.exitCode, 0) << child.out;
        const size_t at = child.out.find("nulls ");
        ASSERT_NE(at, std::string::npos) << child.out;
        const long nulls = std::stol(child.out.substr(at + 6));
        EXPECT_GT(nulls, 0);
        EXPECT_EQ(korv_test::CountOf(child.out,
                                     "RuntimeError:Can not create api, out of memory in line "),
                  size_t(nulls))
            << child.out;
    }
}

// Memory that runs out at any point of an Init, and stays out until it returns: the facade is
// not started and says so, its requests fail, and its Release returns.
TEST(FactoryOutOfMemory, InitThatRunsOutLeavesAFacadeThatRefusesAndReleases) {
    for (const TFacadeKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const korv_test::TChildResult child = RunWithFlowPath([&](const char* path) {
            for (long failAt : {0L, 1L, 2L, 5L, 10L, 20L, 40L}) {
                printf("request %d\n", kind.startFailing(path, failAt));
            }
        });
        ASSERT_EQ(child.exitCode, 0) << child.out;
        EXPECT_EQ(korv_test::CountOf(child.out, "request -1\n"), 7u) << child.out;
        EXPECT_GE(korv_test::CountOf(child.out,
                                     "RuntimeError:Can not start the engine's thread in line "),
                  1u)
            << child.out;
    }
}

// Memory that runs out at any point of a Release, and stays out until it returns: the Release
// still ends the facade and returns, and the process goes on.
TEST(FactoryOutOfMemory, ReleaseThatRunsOutStillReturns) {
    const korv_test::TChildResult child = RunWithFlowPath([&](const char* path) {
        for (bool started : {false, true}) {
            for (long failAt = 0; failAt < 60; ++failAt) {
                CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(path);
                char front[] = "tcp://127.0.0.1:1";
                api->RegisterFront(front);
                if (started) {
                    api->Init();
                }
                korv_test::FailAllocation(failAt, true);
                api->Release();
                korv_test::StopFailingAllocations();
            }
        }
        printf("released\n");
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    EXPECT_EQ(korv_test::CountOf(child.out, "released\n"), 1u) << child.out;
}

} // namespace
