// The exported members of the terminal-information interface; out of line so that they are
// exported with the class.
#include "DeepSuperviseUserApi.h"

#include "deep_supervise/DeepSuperviseUserApiImpl.h"

#include <new>

namespace varno_deep_supervise {

CDeepSuperviseUserApi* CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()
{
    return CDeepSuperviseUserApiImpl::Create();
}

void CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(CDeepSuperviseUserApi* pApi)
{
    // Only the factory makes these objects, so the cast is exact.
    delete static_cast<CDeepSuperviseUserApiImpl*>(pApi);
}

CDeepSuperviseUserApi::CDeepSuperviseUserApi() = default;
CDeepSuperviseUserApi::CDeepSuperviseUserApi(const CDeepSuperviseUserApi&) {}
CDeepSuperviseUserApi::CDeepSuperviseUserApi(CDeepSuperviseUserApi&&) {}

CDeepSuperviseUserApi& CDeepSuperviseUserApi::operator=(const CDeepSuperviseUserApi&)
{
    return *this;
}

CDeepSuperviseUserApi& CDeepSuperviseUserApi::operator=(CDeepSuperviseUserApi&&)
{
    return *this;
}

int CDeepSuperviseUserApi::EncryptData(const char*, int, DS_ENCRYPT_TYPE, char*, int, int&)
{
    return 0;
}

} // namespace varno_deep_supervise
