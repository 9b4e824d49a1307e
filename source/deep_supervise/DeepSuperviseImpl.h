// The inner engine: holds this terminal's key pair and the recipient key, and implements the
// encryption, the information strings and the certificate exchange.
#pragma once

#include "deep_supervise/CertStream.h"
#include "deep_supervise/DeepSuperviseApi.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varno_deep_supervise {

// The recipient key built in at configure time (empty when none was given), unless a test put
// another in its place; ReplaceBuiltinRecipientKey(null) restores it.
const char* BuiltinRecipientKey();
void ReplaceBuiltinRecipientKey(const char* pemText);

// Makes the key pair of a certificate request (GenerateKeyPair unless a test put another in its
// place; ReplaceKeyPairGenerator(null) restores it).
using KeyPairGenerator = int (*)(char* publicText, size_t publicCap, char* privateText,
                                 size_t privateCap);
void ReplaceKeyPairGenerator(KeyPairGenerator generator);
int MakeKeyPair(char* publicText, size_t publicCap, char* privateText, size_t privateCap);

// Safe across threads: the key material is guarded by one lock, which a key-pair generation never
// holds, so a reader waits for no RSA generation.
class CDeepSuperviseImpl : public CDeepSuperviseApi {
public:
    CDeepSuperviseImpl();
    ~CDeepSuperviseImpl() override;
    CDeepSuperviseImpl(const CDeepSuperviseImpl&) = delete;
    CDeepSuperviseImpl& operator=(const CDeepSuperviseImpl&) = delete;

    int PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf, int nOutBufSize,
                               int* pOutLen) override;
    int RegisterRspUserCertificate(const char* pCertStream) override;
    void RegisterDefaultPubKey() override;
    int AddAdditionalKeyInfo(char* pStr, int nSize, int* pStrLen,
                             const char* pCollectStatus) override;
    int CheckProxyUserCertificate(TDSUserInfo* pUserInfo, const char* pCertStream, char* pOutBuf,
                                  int nOutBufSize, int* pOutLen) override;
    int CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                      char* pOutBuf, int nOutBufSize, int* pOutLen) override;
    int RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey) override;
    const char* GetReservedInfo() override { return ""; }
    int EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type, char* pOutBuf,
                    int nOutBufSize, int& nOutLen) override;
    int EncryptLocalSysInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptLocalSysInfo(TDSTerminalInfoShort* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptLocalSysInfo(TDSTerminalInfoLong* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptLocalSysInfo(TDSLocalSysInfoToCPUID* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptLocalSysInfo(TDSLocalSysInfo* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptLocalSysInfo(TDSLocalSysInfoToBIOS* pInfo, char* pOutBuf, int nOutBufSize,
                            int* pOutLen) override;
    int EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf, int nOutBufSize,
                              int* pOutLen) override;
    int EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                           int* pOutLen) override;
    int SubmitInfoToStream(char* pStream, int nStreamSize, const char* pField,
                           int nFieldLen) override;
    int AddAdditionalEncryptedInfo(char* pStr, int nSize) override;
    bool CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                      TDSKeyInfoSuffix* pSuffix) override;

    // Answers a checked request with the source key encrypted for the requester: 0, -1 or -3.
    int CheckKernelUserCertificate(const TDSUserInfo& userInfo, const TDSUserCertificate& cert,
                                   const TDSSourcePubKey& source, TDSCertificateRsp& rsp);

private:
    // One formatted record through encryption, Base64 and, when tagged, the check tag.
    template <class Record, class Formatter>
    int EncryptRecord(const char* name, Record* pInfo, Formatter format, bool tagged,
                      char* pOutBuf, int nOutBufSize, int* pOutLen);
    int BuildUserCertificate(const TDSUserInfo& userInfo, TDSUserCertificate& cert);
    int ApplyCertificateRsp(const TDSCertificateRsp& rsp);
    int AnswerCertificate(const char* name, const char* failedText, TDSUserInfo* pUserInfo,
                          const char* pCertStream, const TDSSourcePubKey& source, char* pOutBuf,
                          int nOutBufSize, int* pOutLen);
    // The recipient key as a response carries it.
    TDSSourcePubKey CurrentSource() const;
    void InstallSourceKey(const char* key, size_t keyLength, char encryptType, const char* keyInfo);

    char OwnPublicKey[4096];
    char OwnPrivateKey[4096];
    char SourcePublicKey[4096];
    char EncryptType;
    char KeyInfo[64];
    int32_t RegisterCount;
    int32_t BlockSize;
    // Guards the members above; recursive, since operations call one another.
    mutable std::recursive_mutex m_keyLock;
    // Key pairs installed so far: a generation that finds it moved on lost a race and is dropped.
    uint64_t m_keyPairs = 0;
};

} // namespace varno_deep_supervise
