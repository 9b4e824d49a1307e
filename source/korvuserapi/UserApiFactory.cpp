// The factory of the engine: each engine gets a select reactor of its own, which it owns. Each
// library defines CKorvFtdcUserApi::CreateFtdcUserApi for its own variant.
#include "event/SelectReactor.h"
#include "korvuserapi/FtdcUserApiImpl.h"

#include <memory>

CKorvFtdcUserApi* CreateFtdcUserApiVariant(const char* pszFlowPath, const char* pszUserApiName,
                                           bool marketData) {
    // An engine that cannot be built leaves no reactor behind; the allocation failure goes on.
    std::unique_ptr<varno_nkt::CSelectReactor> reactor(new varno_nkt::CSelectReactor());
    CFtdcUserApiImpl* engine =
        new CFtdcUserApiImpl(reactor.get(), pszFlowPath, pszUserApiName, marketData);
    reactor.release();
    return engine;
}
