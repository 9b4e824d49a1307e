// The terminal-information interface: collects and encrypts this terminal's identifiers and runs
// the certificate exchange that delivers the recipient key. Both libraries export it.
#pragma once

#include <cstring>

#if defined(_WIN32)
#define DEEP_SUPERVISE_EXPORT
#else
#define DEEP_SUPERVISE_EXPORT __attribute__((visibility("default")))
#endif

namespace varno_deep_supervise {

// The padding that each RSA block is encrypted with; the values are the characters carried in
// the certificate records.
enum DS_ENCRYPT_TYPE {
    DS_ENCRYPT_PKCS1 = '1',
    DS_ENCRYPT_PKCS1_OAEP = '2',
    DS_ENCRYPT_SSLV23 = '3',
    DS_ENCRYPT_NO_PADDING = '4',
};

// Every record clears all of its members when constructed.

// The identification of a terminal that asks for (or is checked for) a certificate; the same
// layout as the engine's DS user-information records.
struct TDSUserInfo {
    TDSUserInfo() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    char AppID[31];
    char AuthCode[17];
    char EncryptType;
};

// A recipient public key with the encrypt type and key information that go with it.
struct TDSSourcePubKey {
    TDSSourcePubKey() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    char SourcePubKey[2048];
    char EncryptType;
    char KeyInfo[64];
};

// Additional information of a relayed terminal, filled by the application. A non-zero Selector
// formats the relay layout, zero the direct one.
struct TDSAdditionalInfo {
    TDSAdditionalInfo() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    char Selector;
    char AddInfo1[40];
    char AddInfo2[6];
    char AddInfo3[20];
    char AddInfo4;
    char AddInfo5[31];
    char AddInfo6[31];
    char AddInfo7[40];
    char AddInfo8[6];
    char AddInfo9[20];
    char AddInfo10[40];
    char AddInfo11[6];
    char AddInfo12[116];
    char AddInfo13[19];
    char AddInfo14;
};

// Information on an offline order (record kind '6').
struct TDSOfflineInfo {
    TDSOfflineInfo() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    char InfoType;
    char CollectTime[20];
    char OfflineText1[21];
    char OfflineText2[19];
    char OfflineMark;
};

// The key-information suffix "@type@info@status" found behind a check tag.
struct TDSKeyInfoSuffix {
    TDSKeyInfoSuffix() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    char EncryptType;
    char KeyInfo[64];
    char CollectStatus;
};

// Results: 0 success, -1 bad argument or failed step, -2 output buffer too small, -3 no recipient
// key registered (or an authentication digest that does not match).
class DEEP_SUPERVISE_EXPORT CDeepSuperviseUserApi {
public:
    // Null when memory runs out.
    static CDeepSuperviseUserApi* CreateDeepSuperviseUserApi();
    // Frees an object made by CreateDeepSuperviseUserApi; null is ignored.
    static void ReleaseDeepSuperviseUserApi(CDeepSuperviseUserApi* pApi);

    CDeepSuperviseUserApi();
    CDeepSuperviseUserApi(const CDeepSuperviseUserApi& other);
    CDeepSuperviseUserApi(CDeepSuperviseUserApi&& other);
    CDeepSuperviseUserApi& operator=(const CDeepSuperviseUserApi& other);
    CDeepSuperviseUserApi& operator=(CDeepSuperviseUserApi&& other);

    virtual int PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf, int nOutBufSize,
                                       int* pOutLen) = 0;
    virtual int RegisterRspUserCertificate(const char* pCertStream) = 0;
    virtual int GetUserLocalSystemInfo(char* pOutBuf, int nOutBufSize, int* pOutLen,
                                       char* pCollectStatus) = 0;
    virtual int GetOfflineInfo(char* pOutBuf, int nOutBufSize, int* pOutLen, const char* pText1,
                               const char* pText2) = 0;
    virtual int GetLocalSystemInfoWithDefaultKey(char* pOutBuf, int nOutBufSize, int* pOutLen,
                                                 char* pCollectStatus) = 0;
    virtual int EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                      int* pOutLen) = 0;
    virtual int EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                   int* pOutLen) = 0;
    virtual int SubmitInfoToStream(char* pStream, int nStreamSize, const char* pField,
                                   int nFieldLen) = 0;
    virtual bool CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                              TDSKeyInfoSuffix* pSuffix) = 0;
    virtual int CheckProxyUserCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                          char* pOutBuf, int nOutBufSize, int* pOutLen) = 0;
    virtual int CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                              char* pOutBuf, int nOutBufSize, int* pOutLen) = 0;
    virtual int RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey) = 0;
    virtual int Reserved(void* p1, int n2, void* p3, int n4, int* p5) = 0;
    // The interface's own body does nothing and returns 0; the created object encrypts.
    virtual int EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type, char* pOutBuf,
                            int nOutBufSize, int& nOutLen);

protected:
    // Objects are released through ReleaseDeepSuperviseUserApi, never deleted through this type.
    ~CDeepSuperviseUserApi() = default;
};

} // namespace varno_deep_supervise
