// The market-data library's engine factory: every engine of this library is the market-data
// variant. Its load-time work is done by the statics it carries.
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/LibraryThreads.h"

CKorvFtdcUserApi* CKorvFtdcUserApi::CreateFtdcUserApi(const char* pszFlowPath,
                                                      const char* pszUserApiName) {
    return CreateFtdcUserApiVariant(pszFlowPath, pszUserApiName, true);
}

KORV_LIBRARY_THREADS(korvmduserapi)
