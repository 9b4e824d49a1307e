/*
 * Implements the created terminal-information object on top of one CDeepSuperviseImpl, which it
 * owns and deletes. Most methods pass their arguments straight to that engine and return its
 * result unchanged. The information calls compose several steps. GetUserLocalSystemInfo collects
 * this machine's data and encrypts it, and GetOfflineInfo fills an offline record and encrypts it
 * through the same engine call. GetLocalSystemInfoWithDefaultKey first registers the default
 * recipient key, then runs GetUserLocalSystemInfo and appends key information. Failures of the
 * composed calls are printed with kOperationFailed.
 */
#include "deep_supervise/DeepSuperviseUserApiImpl.h"

#include "deep_supervise/DeepSuperviseTexts.h"
#include "event/PrintedTexts.h"

#include <cstring>
#include <ctime>
#include <new>

namespace varno_deep_supervise {

// If allocating the inner engine throws, inner is still null and deleting it does nothing. If
// allocating the outer object throws, the engine already made is freed, so a null return leaves
// nothing allocated. Only std::exception types are caught.
CDeepSuperviseUserApiImpl* CDeepSuperviseUserApiImpl::Create()
{
    CDeepSuperviseImpl* inner = nullptr;
    try {
        inner = new CDeepSuperviseImpl();
        return new CDeepSuperviseUserApiImpl(inner);
    } catch (const std::exception&) {
        // What a constructor made before it threw is gone with it.
        delete inner;
        return nullptr;
    }
}

CDeepSuperviseUserApiImpl::~CDeepSuperviseUserApiImpl()
{
    delete m_pImpl;
}

int CDeepSuperviseUserApiImpl::PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf,
                                                      int nOutBufSize, int* pOutLen)
{
    return m_pImpl->PrepareUserCertificate(pUserInfo, pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseUserApiImpl::RegisterRspUserCertificate(const char* pCertStream)
{
    return m_pImpl->RegisterRspUserCertificate(pCertStream);
}

int CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo(char* pOutBuf, int nOutBufSize, int* pOutLen,
                                                      char* pCollectStatus)
{
    TDSLocalSysInfo info;
    // Collection fills info, including its CollectStatus, before encryption, and the status is
    // handed back even when encryption fails.
    CollectLocalSysInfo(info, CurrentIdentitySource());
    int result = m_pImpl->EncryptLocalSysInfo(&info, pOutBuf, nOutBufSize, pOutLen);
    if (result != 0)
        varno_nkt::PrintLine(text::kOperationFailed, text::kUserApiGetUserLocalSystemInfo, result);
    if (pCollectStatus != nullptr)
        *pCollectStatus = info.CollectStatus;
    return result;
}

int CDeepSuperviseUserApiImpl::GetOfflineInfo(char* pOutBuf, int nOutBufSize, int* pOutLen,
                                              const char* pText1, const char* pText2)
{
    TDSOfflineInfo info;
    info.InfoType = '6';
    FormatCollectTime(info.CollectTime, sizeof(info.CollectTime), CurrentIdentitySource());
    // Both texts are cut to their member size minus one, and a null text is skipped.
    if (pText1 != nullptr)
        std::memcpy(info.OfflineText1, pText1, strnlen(pText1, sizeof(info.OfflineText1) - 1));
    if (pText2 != nullptr)
        std::memcpy(info.OfflineText2, pText2, strnlen(pText2, sizeof(info.OfflineText2) - 1));
    info.OfflineMark = '2';
    // The record goes through the TDSOfflineInfo overload of EncryptLocalSysInfo rather than
    // through EncryptOfflineInfo.
    int result = m_pImpl->EncryptLocalSysInfo(&info, pOutBuf, nOutBufSize, pOutLen);
    if (result != 0)
        varno_nkt::PrintLine(text::kOperationFailed, text::kUserApiGetOfflineInfo, result);
    return result;
}

int CDeepSuperviseUserApiImpl::GetLocalSystemInfoWithDefaultKey(char* pOutBuf, int nOutBufSize,
                                                                int* pOutLen, char* pCollectStatus)
{
    // The default key is registered before collection so that the encryption inside
    // GetUserLocalSystemInfo uses it.
    m_pImpl->RegisterDefaultPubKey();
    int result = GetUserLocalSystemInfo(pOutBuf, nOutBufSize, pOutLen, pCollectStatus);
    // Only a negative result stops here. A positive one still continues, and
    // AddAdditionalKeyInfo's result then replaces it.
    if (result < 0)
        return result;
    return m_pImpl->AddAdditionalKeyInfo(pOutBuf, nOutBufSize, pOutLen, pCollectStatus);
}

int CDeepSuperviseUserApiImpl::EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf,
                                                     int nOutBufSize, int* pOutLen)
{
    return m_pImpl->EncryptAdditionalInfo(pInfo, pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseUserApiImpl::EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf,
                                                  int nOutBufSize, int* pOutLen)
{
    return m_pImpl->EncryptOfflineInfo(pInfo, pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseUserApiImpl::SubmitInfoToStream(char* pStream, int nStreamSize,
                                                  const char* pField, int nFieldLen)
{
    return m_pImpl->SubmitInfoToStream(pStream, nStreamSize, pField, nFieldLen);
}

bool CDeepSuperviseUserApiImpl::CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                                             TDSKeyInfoSuffix* pSuffix)
{
    return m_pImpl->CheckAdditionalEncryptedInfo(pStr, pStrLen, pSuffix);
}

int CDeepSuperviseUserApiImpl::CheckProxyUserCertificate(TDSUserInfo* pUserInfo,
                                                         const char* pCertStream, char* pOutBuf,
                                                         int nOutBufSize, int* pOutLen)
{
    return m_pImpl->CheckProxyUserCertificate(pUserInfo, pCertStream, pOutBuf, nOutBufSize,
                                              pOutLen);
}

int CDeepSuperviseUserApiImpl::CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo,
                                                             const char* pCertStream,
                                                             char* pOutBuf, int nOutBufSize,
                                                             int* pOutLen)
{
    return m_pImpl->CheckSourceEncryptCertificate(pUserInfo, pCertStream, pOutBuf, nOutBufSize,
                                                  pOutLen);
}

int CDeepSuperviseUserApiImpl::RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey)
{
    return m_pImpl->RegisterSourcePubKey(pSourcePubKey);
}

// Ignores every argument and always returns 0.
int CDeepSuperviseUserApiImpl::Reserved(void*, int, void*, int, int*)
{
    return 0;
}

int CDeepSuperviseUserApiImpl::EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type,
                                           char* pOutBuf, int nOutBufSize, int& nOutLen)
{
    return m_pImpl->EncryptData(pData, nDataLen, type, pOutBuf, nOutBufSize, nOutLen);
}

} // namespace varno_deep_supervise
