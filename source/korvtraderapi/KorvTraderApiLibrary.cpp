// The trading library's engine factory: every engine of this library is the trading variant.
// Its load-time work is done by the statics it carries.
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/LibraryThreads.h"

CKorvFtdcUserApi* CKorvFtdcUserApi::CreateFtdcUserApi(const char* pszFlowPath,
                                                      const char* pszUserApiName) {
    return CreateFtdcUserApiVariant(pszFlowPath, pszUserApiName, false);
}

KORV_LIBRARY_THREADS(korvtraderapi)
