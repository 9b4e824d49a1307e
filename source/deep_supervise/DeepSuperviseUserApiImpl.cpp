#include "deep_supervise/DeepSuperviseUserApiImpl.h"

#include <new>

namespace varno_deep_supervise {

CDeepSuperviseUserApiImpl* CDeepSuperviseUserApiImpl::Create()
{
    return new (std::nothrow) CDeepSuperviseUserApiImpl();
}

} // namespace varno_deep_supervise
