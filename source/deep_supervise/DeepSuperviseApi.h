// The inner engine's interface: key material, encryption, information strings and the
// certificate exchange, each operation in its fixed slot.
#pragma once

#include "DeepSuperviseUserApi.h"
#include "deep_supervise/InfoString.h"
#include "deep_supervise/TerminalCollector.h"

namespace varno_deep_supervise {

// A pure interface. CDeepSuperviseImpl in DeepSuperviseImpl.cpp gives the bodies, whose encryption
// calls return 0, -1 for bad input, -2 for a small output and -3 when no key is registered.
class CDeepSuperviseApi {
public:
    virtual ~CDeepSuperviseApi() = default;
    virtual int PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf, int nOutBufSize,
                                       int* pOutLen) = 0;
    virtual int RegisterRspUserCertificate(const char* pCertStream) = 0;
    // Installs the built-in recipient key with type '1' and key info "1". It does not count as the
    // single registration that RegisterSourcePubKey allows.
    virtual void RegisterDefaultPubKey() = 0;
    // Appends the key-info suffix that CheckAdditionalEncryptedInfo can split off into a
    // TDSKeyInfoSuffix.
    virtual int AddAdditionalKeyInfo(char* pStr, int nSize, int* pStrLen,
                                     const char* pCollectStatus) = 0;
    virtual int CheckProxyUserCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                          char* pOutBuf, int nOutBufSize, int* pOutLen) = 0;
    virtual int CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                              char* pOutBuf, int nOutBufSize, int* pOutLen) = 0;
    // A non-empty key is accepted only once per object; later calls return -1.
    virtual int RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey) = 0;
    virtual const char* GetReservedInfo() = 0;
    // Encrypts in RSA blocks under the registered key. nOutLen is a reference here, while the
    // other calls use pointers.
    virtual int EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type, char* pOutBuf,
                            int nOutBufSize, int& nOutLen) = 0;
    // The six overloads differ only in the record formatted before encryption. Each result is
    // Base64 with a check tag appended.
    virtual int EncryptLocalSysInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    virtual int EncryptLocalSysInfo(TDSTerminalInfoShort* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    virtual int EncryptLocalSysInfo(TDSTerminalInfoLong* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    virtual int EncryptLocalSysInfo(TDSLocalSysInfoToCPUID* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    virtual int EncryptLocalSysInfo(TDSLocalSysInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    virtual int EncryptLocalSysInfo(TDSLocalSysInfoToBIOS* pInfo, char* pOutBuf, int nOutBufSize,
                                    int* pOutLen) = 0;
    // Unlike EncryptLocalSysInfo, this call and EncryptOfflineInfo leave the Base64 without a
    // check tag.
    virtual int EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                      int* pOutLen) = 0;
    virtual int EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                   int* pOutLen) = 0;
    virtual int SubmitInfoToStream(char* pStream, int nStreamSize, const char* pField,
                                   int nFieldLen) = 0;
    // Appends the check tag that CheckAdditionalEncryptedInfo verifies and removes.
    virtual int AddAdditionalEncryptedInfo(char* pStr, int nSize) = 0;
    virtual bool CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                              TDSKeyInfoSuffix* pSuffix) = 0;
};

} // namespace varno_deep_supervise
