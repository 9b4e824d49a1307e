// The created terminal-information object: forwards to its inner engine and composes the
// collection, encryption and suffix steps.
#pragma once

#include "DeepSuperviseUserApi.h"
#include "deep_supervise/DeepSuperviseImpl.h"

namespace varno_deep_supervise {

// Objects come only from Create, since the constructor is private. Each owns exactly one inner
// engine, reached through the base interface so that every forwarded call dispatches virtually.
class CDeepSuperviseUserApiImpl final : public CDeepSuperviseUserApi {
public:
    // Null when memory runs out; nothing is left allocated then.
    static CDeepSuperviseUserApiImpl* Create();
    // Deletes the inner engine; ReleaseDeepSuperviseUserApi reaches this through its cast.
    ~CDeepSuperviseUserApiImpl();
    // Copying is deleted because two copies would share m_pImpl and delete it twice.
    CDeepSuperviseUserApiImpl(const CDeepSuperviseUserApiImpl&) = delete;
    CDeepSuperviseUserApiImpl& operator=(const CDeepSuperviseUserApiImpl&) = delete;

    int PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf, int nOutBufSize,
                               int* pOutLen) override;
    int RegisterRspUserCertificate(const char* pCertStream) override;
    int GetUserLocalSystemInfo(char* pOutBuf, int nOutBufSize, int* pOutLen,
                               char* pCollectStatus) override;
    int GetOfflineInfo(char* pOutBuf, int nOutBufSize, int* pOutLen, const char* pText1,
                       const char* pText2) override;
    int GetLocalSystemInfoWithDefaultKey(char* pOutBuf, int nOutBufSize, int* pOutLen,
                                         char* pCollectStatus) override;
    int EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf, int nOutBufSize,
                              int* pOutLen) override;
    int EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                           int* pOutLen) override;
    int SubmitInfoToStream(char* pStream, int nStreamSize, const char* pField,
                           int nFieldLen) override;
    bool CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                      TDSKeyInfoSuffix* pSuffix) override;
    int CheckProxyUserCertificate(TDSUserInfo* pUserInfo, const char* pCertStream, char* pOutBuf,
                                  int nOutBufSize, int* pOutLen) override;
    int CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                      char* pOutBuf, int nOutBufSize, int* pOutLen) override;
    int RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey) override;
    int Reserved(void* p1, int n2, void* p3, int n4, int* p5) override;
    int EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type, char* pOutBuf,
                    int nOutBufSize, int& nOutLen) override;

private:
    // Takes ownership of pImpl. Create passes a freshly allocated CDeepSuperviseImpl, so it is
    // never null here.
    explicit CDeepSuperviseUserApiImpl(CDeepSuperviseApi* pImpl) : m_pImpl(pImpl) {}

    // Owned, and deleted by the destructor; every overriding method except Reserved goes through
    // it.
    CDeepSuperviseApi* m_pImpl;
};

} // namespace varno_deep_supervise
