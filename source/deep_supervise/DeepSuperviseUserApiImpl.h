// The created terminal-information object: forwards to its inner engine and composes the
// collection, encryption and suffix steps.
#pragma once

#include "DeepSuperviseUserApi.h"

namespace varno_deep_supervise {

class CDeepSuperviseUserApiImpl final : public CDeepSuperviseUserApi {
public:
    // Null when memory runs out; nothing is left allocated then.
    static CDeepSuperviseUserApiImpl* Create();
    ~CDeepSuperviseUserApiImpl() = default;

    int PrepareUserCertificate(TDSUserInfo*, char*, int, int*) override { return -1; }
    int RegisterRspUserCertificate(const char*) override { return -1; }
    int GetUserLocalSystemInfo(char*, int, int*, char*) override { return -1; }
    int GetOfflineInfo(char*, int, int*, const char*, const char*) override { return -1; }
    int GetLocalSystemInfoWithDefaultKey(char*, int, int*, char*) override { return -1; }
    int EncryptAdditionalInfo(TDSAdditionalInfo*, char*, int, int*) override { return -1; }
    int EncryptOfflineInfo(TDSOfflineInfo*, char*, int, int*) override { return -1; }
    int SubmitInfoToStream(char*, int, const char*, int) override { return -1; }
    bool CheckAdditionalEncryptedInfo(char*, int*, TDSKeyInfoSuffix*) override { return false; }
    int CheckProxyUserCertificate(TDSUserInfo*, const char*, char*, int, int*) override
    {
        return -1;
    }
    int CheckSourceEncryptCertificate(TDSUserInfo*, const char*, char*, int, int*) override
    {
        return -1;
    }
    int RegisterSourcePubKey(TDSSourcePubKey*) override { return -1; }
    int Reserved(void*, int, void*, int, int*) override { return 0; }
    int EncryptData(const char*, int, DS_ENCRYPT_TYPE, char*, int, int&) override { return -3; }
};

} // namespace varno_deep_supervise
