// The trading library's engine factory: every engine of this library is the trading variant.
// Its load-time work is done by the statics it carries.
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/LibraryThreads.h"

CKorvFtdcUserApi* CKorvFtdcUserApi::CreateFtdcUserApi(const char* pszFlowPath,
                                                      const char* pszUserApiName) {
    return CreateFtdcUserApiVariant(pszFlowPath, pszUserApiName, false);
}

// Asked by the other library, which may be another copy of the same code, before it waits.
extern "C" __attribute__((visibility("default"))) int korvtraderapi_owns_calling_thread(void) {
    return CLibraryThreads::CallerIsOwn() ? 1 : 0;
}

// Called by the market-data library as it loads, when this one is loaded already.
extern "C" __attribute__((visibility("default"))) korv_owns_calling_thread_fn
korvtraderapi_meet_library(korv_owns_calling_thread_fn other) {
    CLibraryThreads::Met(other);
    return &korvtraderapi_owns_calling_thread;
}

namespace {
// At load, before any facade: no call has to look the other library up.
[[maybe_unused]] const bool g_metOther = CLibraryThreads::MeetOther(
    CLibraryThreads::ELibrary::kMarketData, &korvtraderapi_owns_calling_thread);
} // namespace
