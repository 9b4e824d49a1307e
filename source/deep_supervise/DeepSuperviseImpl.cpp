/*
 * Implements the engine around one registered recipient key held under a recursive lock. Records
 * are formatted into "@"-joined text, RSA-encrypted block by block under that key and
 * Base64-encoded; local system information also gets a check tag. EncryptRecord calls EncryptData
 * while it already holds the lock, which is why the lock is recursive. The built-in recipient key
 * and the key-pair generator can be swapped through atomic pointers that later reads pick up.
 * Strings gain and lose a check tag and a key-info suffix through the Add and Check calls.
 */
#include "deep_supervise/DeepSuperviseImpl.h"

#include "deep_supervise/DeepSuperviseTexts.h"
#include "deep_supervise/RsaBlockCipher.h"
#include "deep_supervise/RecipientKey.inc"
#include "event/PrintedTexts.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

namespace varno_deep_supervise {
namespace {

// Null means the built-in PEM and the default generator are in use. A replacement pointer is
// stored, not copied, so its text must outlive every later read.
std::atomic<const char*> g_replacedKey{nullptr};
std::atomic<KeyPairGenerator> g_replacedGenerator{nullptr};

template <size_t N>
size_t BoundedLength(const char (&member)[N])
{
    return strnlen(member, N - 1);
}

} // namespace

void Diagnose(const char* format, ...)
{
    // Every diagnostic's level is within the fixed threshold: all of them are printed.
    va_list args;
    va_start(args, format);
    varno_nkt::VPrintLine(format, args);
    va_end(args);
}

const char* BuiltinRecipientKey()
{
    // The acquire load pairs with the release store below, so the text behind a replaced pointer
    // is seen complete.
    const char* replaced = g_replacedKey.load(std::memory_order_acquire);
    return replaced != nullptr ? replaced : kBuiltinRecipientKeyPem;
}

void ReplaceBuiltinRecipientKey(const char* pemText)
{
    g_replacedKey.store(pemText, std::memory_order_release);
}

void ReplaceKeyPairGenerator(KeyPairGenerator generator)
{
    g_replacedGenerator.store(generator, std::memory_order_release);
}

int MakeKeyPair(char* publicText, size_t publicCap, char* privateText, size_t privateCap)
{
    KeyPairGenerator replaced = g_replacedGenerator.load(std::memory_order_acquire);
    // Storing a null generator brings back GenerateKeyPair.
    return (replaced != nullptr ? replaced : GenerateKeyPair)(publicText, publicCap, privateText,
                                                              privateCap);
}

// The key buffers start all zero. A zero first byte of SourcePublicKey is what the encrypt calls
// treat as no key registered.
CDeepSuperviseImpl::CDeepSuperviseImpl() : EncryptType(0), RegisterCount(0), BlockSize(kPlainBlockSize)
{
    std::memset(OwnPublicKey, 0, sizeof(OwnPublicKey));
    std::memset(OwnPrivateKey, 0, sizeof(OwnPrivateKey));
    std::memset(SourcePublicKey, 0, sizeof(SourcePublicKey));
    std::memset(KeyInfo, 0, sizeof(KeyInfo));
}

CDeepSuperviseImpl::~CDeepSuperviseImpl()
{
    // OPENSSL_cleanse wipes the private key in a way the optimiser does not remove, as it may
    // remove a plain memset.
    OPENSSL_cleanse(OwnPrivateKey, sizeof(OwnPrivateKey));
}

// Both callers hold m_keyLock, so the key, type and info are replaced together.
void CDeepSuperviseImpl::InstallSourceKey(const char* key, size_t keyLength, char encryptType,
                                          const char* keyInfo)
{
    // Clearing first leaves a terminator after a shorter new key. The length is capped one below
    // the array for the same reason.
    std::memset(SourcePublicKey, 0, sizeof(SourcePublicKey));
    if (keyLength > sizeof(SourcePublicKey) - 1)
        keyLength = sizeof(SourcePublicKey) - 1;
    std::memcpy(SourcePublicKey, key, keyLength);
    EncryptType = encryptType;
    std::memset(KeyInfo, 0, sizeof(KeyInfo));
    std::memcpy(KeyInfo, keyInfo, strnlen(keyInfo, sizeof(KeyInfo) - 1));
}

void CDeepSuperviseImpl::RegisterDefaultPubKey()
{
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    const char* key = BuiltinRecipientKey();
    // RegisterCount is not changed, so one RegisterSourcePubKey may still replace the built-in key
    // afterwards.
    InstallSourceKey(key, std::strlen(key), '1', "1");
}

int CDeepSuperviseImpl::RegisterSourcePubKey(TDSSourcePubKey* pSourcePubKey)
{
    if (pSourcePubKey == nullptr || pSourcePubKey->SourcePubKey[0] == 0) {
        Diagnose(text::kInputParamNull, text::kRegisterSourcePubKey);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    // The count is read and raised under the lock, so two racing registrations cannot both
    // succeed.
    if (RegisterCount >= 1) {
        Diagnose(text::kRegisterOnlyOnce, text::kRegisterSourcePubKey);
        return -1;
    }
    InstallSourceKey(pSourcePubKey->SourcePubKey, BoundedLength(pSourcePubKey->SourcePubKey),
                     pSourcePubKey->EncryptType, pSourcePubKey->KeyInfo);
    ++RegisterCount;
    return 0;
}

int CDeepSuperviseImpl::EncryptData(const char* pData, int nDataLen, DS_ENCRYPT_TYPE type,
                                    char* pOutBuf, int nOutBufSize, int& nOutLen)
{
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    // The key is checked before the arguments, so a missing key reports -3 even for bad input.
    if (SourcePublicKey[0] == 0) {
        Diagnose(text::kPublicKeyNotRegistered, text::kEncryptData);
        return -3;
    }
    if (pOutBuf == nullptr || nOutBufSize < 0 || nDataLen < 0 || (pData == nullptr && nDataLen > 0)) {
        Diagnose(text::kInputParamNull, text::kEncryptData);
        return -1;
    }
    // The output is cleared before pData is read, so pData must not point into pOutBuf.
    std::memset(pOutBuf, 0, static_cast<size_t>(nOutBufSize));
    char typeChar = static_cast<char>(type);
    if (!IsEncryptType(typeChar)) {
        Diagnose(text::kDataEncryptTypeNotSupported, text::kEncryptData, static_cast<int>(type));
        return -1;
    }
    // Rounds up: nDataLen = 2 * BlockSize + 1 gives 3 blocks, and 0 gives 0 blocks with nOutLen 0.
    long long blocks = (static_cast<long long>(nDataLen) + BlockSize - 1) / BlockSize;
    // The extra byte keeps a zero, left by the clear above, after the cipher text.
    if (static_cast<long long>(nOutBufSize) < blocks * kCipherBlockSize + 1) {
        Diagnose(text::kOutBufNotBigEnough, text::kEncryptData);
        return -2;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(pData);
    unsigned char* out = reinterpret_cast<unsigned char*>(pOutBuf);
    const CRsaKey key = CRsaKey::Public(SourcePublicKey, sizeof(SourcePublicKey));
    for (long long i = 0; i < blocks; ++i) {
        int left = nDataLen - static_cast<int>(i) * BlockSize;
        int length = left < BlockSize ? left : BlockSize;
        // Each plaintext block must become exactly kCipherBlockSize bytes. The last block may be
        // shorter than BlockSize.
        if (RSAPublicEncryptBlock(data + i * BlockSize, length, key, out + i * kCipherBlockSize,
                                  typeChar) != kCipherBlockSize) {
            Diagnose(text::kPublicEncryptFailed, text::kEncryptData);
            return -1;
        }
    }
    nOutLen = static_cast<int>(blocks * kCipherBlockSize);
    return 0;
}

// Shared by every record encrypt. pOutBuf is reused as scratch for the formatted text, then the
// cipher bytes, then the final Base64, and each is copied out before the buffer is cleared again.
template <class Record, class Formatter>
int CDeepSuperviseImpl::EncryptRecord(const char* name, Record* pInfo, Formatter format,
                                      bool tagged, char* pOutBuf, int nOutBufSize, int* pOutLen)
{
    if (pInfo == nullptr || pOutBuf == nullptr) {
        Diagnose(text::kInputParamNull, name);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    if (SourcePublicKey[0] == 0) {
        Diagnose(text::kPublicKeyNotRegistered, name);
        return -3;
    }
    size_t size = nOutBufSize > 0 ? static_cast<size_t>(nOutBufSize) : 0;
    std::memset(pOutBuf, 0, size);
    // Records use the registered EncryptType, not one chosen by the caller.
    if (!IsEncryptType(EncryptType)) {
        Diagnose(text::kInfoEncryptTypeNotSupported, name, static_cast<int>(EncryptType));
        return -1;
    }
    int result = format(pOutBuf, nOutBufSize, *pInfo);
    if (result != 0)
        return result;
    // The fields joined with "@": the one behind the last field goes.
    std::string joined(pOutBuf, strnlen(pOutBuf, size));
    if (!joined.empty())
        joined.pop_back();
    std::memset(pOutBuf, 0, size);
    int cipherLength = 0;
    // joined is a copy because EncryptData clears pOutBuf before reading its input.
    result = EncryptData(joined.data(), static_cast<int>(joined.size()),
                         static_cast<DS_ENCRYPT_TYPE>(EncryptType), pOutBuf, nOutBufSize,
                         cipherLength);
    if (result != 0)
        return result;
    std::string base64 = Base64Encode(reinterpret_cast<const unsigned char*>(pOutBuf),
                                      static_cast<size_t>(cipherLength));
    std::memset(pOutBuf, 0, size);
    // The Base64 text and its terminator must fit; otherwise -2 is returned and the buffer stays
    // cleared.
    if (base64.size() + 1 > size)
        return -2;
    std::memcpy(pOutBuf, base64.c_str(), base64.size() + 1);
    // A tag that does not fit is reported as -2, while AddAdditionalEncryptedInfo itself returns
    // -1.
    if (tagged && AddAdditionalEncryptedInfo(pOutBuf, nOutBufSize) != 0)
        return -2;
    if (pOutLen != nullptr)
        *pOutLen = static_cast<int>(std::strlen(pOutBuf));
    return 0;
}

// Each expansion defines one EncryptLocalSysInfo overload, all tagged and all reported under the
// same name. The lambda fixes the record type so the shared formatter name resolves for that type.
#define DS_ENCRYPT_LOCAL(RecordType, formatter)                                                    \
    int CDeepSuperviseImpl::EncryptLocalSysInfo(RecordType* pInfo, char* pOutBuf, int nOutBufSize, \
                                                int* pOutLen)                                      \
    {                                                                                              \
        return EncryptRecord(                                                                      \
            text::kEncryptLocalSysInfo, pInfo,                                                     \
            [](char* s, int n, const RecordType& r) { return formatter(s, n, r); }, true, pOutBuf, \
            nOutBufSize, pOutLen);                                                                 \
    }
DS_ENCRYPT_LOCAL(TDSOfflineInfo, FormatOfflineInfo)
DS_ENCRYPT_LOCAL(TDSTerminalInfoShort, FormatTerminalInfo)
DS_ENCRYPT_LOCAL(TDSTerminalInfoLong, FormatTerminalInfo)
DS_ENCRYPT_LOCAL(TDSLocalSysInfoToCPUID, FormatLocalSysInfo)
DS_ENCRYPT_LOCAL(TDSLocalSysInfo, FormatLocalSysInfo)
DS_ENCRYPT_LOCAL(TDSLocalSysInfoToBIOS, FormatLocalSysInfo)
#undef DS_ENCRYPT_LOCAL

int CDeepSuperviseImpl::EncryptAdditionalInfo(TDSAdditionalInfo* pInfo, char* pOutBuf,
                                              int nOutBufSize, int* pOutLen)
{
    return EncryptRecord(
        text::kEncryptAdditionalInfo, pInfo,
        [](char* s, int n, const TDSAdditionalInfo& r) { return FormatAdditionalInfo(s, n, r); },
        false, pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseImpl::EncryptOfflineInfo(TDSOfflineInfo* pInfo, char* pOutBuf, int nOutBufSize,
                                           int* pOutLen)
{
    // Formats like the TDSOfflineInfo overload of EncryptLocalSysInfo, but its result carries no
    // check tag.
    return EncryptRecord(
        text::kEncryptOfflineInfo, pInfo,
        [](char* s, int n, const TDSOfflineInfo& r) { return FormatOfflineInfo(s, n, r); }, false,
        pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseImpl::SubmitInfoToStream(char* pStream, int nStreamSize, const char* pField,
                                           int nFieldLen)
{
    if (pStream == nullptr || pField == nullptr) {
        Diagnose(text::kInputParamNull, text::kSubmitInfoToStream);
        return -1;
    }
    // Only null checks are done here; bounds and the field format are left to AppendInfoField.
    return AppendInfoField(pStream, nStreamSize, pField, nFieldLen);
}

int CDeepSuperviseImpl::AddAdditionalEncryptedInfo(char* pStr, int nSize)
{
    if (pStr == nullptr) {
        Diagnose(text::kInputParamNull, text::kAddAdditionalEncryptedInfo);
        return -1;
    }
    size_t size = nSize > 0 ? static_cast<size_t>(nSize) : 0;
    // Without a zero inside nSize, the length equals nSize and the size check below fails.
    size_t length = strnlen(pStr, size);
    // Room is needed for the tag right after the text, plus a terminator.
    if (size < length + kCheckTagLength + 1) {
        Diagnose(text::kTagOutBufTooSmall, text::kAddAdditionalEncryptedInfo);
        return -1;
    }
    ComputeCheckTag(pStr, length, pStr + length);
    pStr[length + kCheckTagLength] = 0;
    return 0;
}

bool CDeepSuperviseImpl::CheckAdditionalEncryptedInfo(char* pStr, int* pStrLen,
                                                      TDSKeyInfoSuffix* pSuffix)
{
    if (pStr == nullptr)
        return false;
    // The string is edited in place: a recognised suffix is zeroed before the tag is checked, and
    // the tag is zeroed after it matches.
    long length = static_cast<long>(std::strlen(pStr));
    if (length < kCheckTagLength)
        return false;
    // Recognises a trailing suffix of the form @E@info@S, as AddAdditionalKeyInfo writes it with a
    // status character. For ...TAG@1@1@3 of length L, the scan from L - 3 finds '@' at L - 4, so
    // middle is 1. L - 6 holds the leading '@', so E is '1', info is "1" and S is '3'.
    if (length >= 6 && pStr[length - 2] == '@') {
        long at = length - 3;
        while (at >= 0 && pStr[at] != '@')
            --at;
        long middle = length - 3 - at;
        // At most 63 bytes of info are copied into KeyInfo, with no terminator added. When no
        // leading '@' matches, the string is left whole and checked as ending in a tag.
        if (at >= 2 && middle <= 63 && pStr[at - 2] == '@') {
            if (pSuffix != nullptr) {
                pSuffix->EncryptType = pStr[at - 1];
                std::memcpy(pSuffix->KeyInfo, pStr + at + 1, static_cast<size_t>(middle));
                pSuffix->CollectStatus = pStr[length - 1];
            }
            std::memset(pStr + at - 2, 0, static_cast<size_t>(length - (at - 2)));
            length = at - 2;
            if (length < kCheckTagLength)
                return false;
        }
    }
    char tag[kCheckTagLength];
    long bodyLength = length - kCheckTagLength;
    // The tag is recomputed over everything before the last kCheckTagLength bytes and compared
    // with them.
    ComputeCheckTag(pStr, static_cast<size_t>(bodyLength), tag);
    if (std::memcmp(tag, pStr + bodyLength, kCheckTagLength) != 0)
        return false;
    // On success the tag bytes are zeroed, so pStr ends at the body and pStrLen gets its length.
    std::memset(pStr + bodyLength, 0, kCheckTagLength);
    if (pStrLen != nullptr)
        *pStrLen = static_cast<int>(bodyLength);
    return true;
}

int CDeepSuperviseImpl::AddAdditionalKeyInfo(char* pStr, int nSize, int* pStrLen,
                                             const char* pCollectStatus)
{
    if (pStr == nullptr || pCollectStatus == nullptr)
        return -1;
    size_t size = nSize > 0 ? static_cast<size_t>(nSize) : 0;
    size_t length = strnlen(pStr, size);
    // 7 bytes of room: 5 for "@1@1@", 1 for the status character and 1 for the terminator.
    if (size < length + 7) {
        Diagnose(text::kSuffixOutBufTooSmall, text::kAddAdditionalKeyInfo);
        return -1;
    }
    // The type and key info written are always '1', whatever key is registered.
    std::memcpy(pStr + length, "@1@1@", 5);
    length += 5;
    // An empty status adds no character. CheckAdditionalEncryptedInfo then does not recognise the
    // suffix, since its next-to-last character is not '@'.
    if (*pCollectStatus != 0)
        pStr[length++] = *pCollectStatus;
    pStr[length] = 0;
    if (pStrLen != nullptr)
        *pStrLen = static_cast<int>(length);
    return 0;
}

} // namespace varno_deep_supervise
