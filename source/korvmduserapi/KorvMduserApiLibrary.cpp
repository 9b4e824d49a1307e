// The market-data library's engine factory: every engine of this library is the market-data
// variant. Its load-time work is done by the statics it carries.
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/LibraryThreads.h"

CKorvFtdcUserApi* CKorvFtdcUserApi::CreateFtdcUserApi(const char* pszFlowPath,
                                                      const char* pszUserApiName) {
    return CreateFtdcUserApiVariant(pszFlowPath, pszUserApiName, true);
}

// Asked by the other library, which may be another copy of the same code, before it waits.
extern "C" __attribute__((visibility("default"))) int korvmduserapi_owns_calling_thread(void) {
    return CLibraryThreads::CallerIsOwn() ? 1 : 0;
}
