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
