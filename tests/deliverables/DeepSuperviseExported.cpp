// An application's use of the terminal-information interface: only include/ on the path, linked
// with one deliverable, everything reached through the exported symbols.
#include "DeepSuperviseUserApi.h"

#include <cstdio>

using varno_deep_supervise::CDeepSuperviseUserApi;

int main()
{
    CDeepSuperviseUserApi* api = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
    if (api == nullptr)
        return 1;
    char out[600] = {};
    int outLen = -7;
    // A fresh object has no recipient key.
    int result = api->EncryptData("x", 1, varno_deep_supervise::DS_ENCRYPT_PKCS1, out,
                                  static_cast<int>(sizeof(out)), outLen);
    CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(api);
    std::printf("EncryptData %d\n", result);
    return result == -3 ? 0 : 2;
}
