// The certificate exchange of the inner engine: preparing a request, answering one, and
// installing the recipient key from a response.
#include "deep_supervise/DeepSuperviseImpl.h"

#include "deep_supervise/DeepSuperviseTexts.h"
#include "deep_supervise/RsaBlockCipher.h"
#include "event/PrintedTexts.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

namespace varno_deep_supervise {
namespace {

// Copies a fixed char member up to its first zero, but never more than N - 1 bytes, so an
// unterminated member loses its last byte: a char[8] holding "ABCDEFGH" with no zero gives
// "ABCDEFG". Both sides of the AppID check go through it, so both are cut the same way.
template <size_t N>
std::string MemberText(const char (&member)[N])
{
    return std::string(member, strnlen(member, N - 1));
}

// Gives the 16-byte MD5 of AuthCode, read up to its first zero or over the whole member. The
// request carries it, and CheckKernelUserCertificate recomputes it from its own TDSUserInfo, so
// both ends must hold the same code for the check to pass.
void AuthDigest(const TDSUserInfo& userInfo, unsigned char* digest16)
{
    MD5Digest(userInfo.AuthCode, strnlen(userInfo.AuthCode, sizeof(userInfo.AuthCode)), digest16);
}

// Packs the payload that sits at the start of the output and puts its text there instead.
int PackIntoOutput(char* pOutBuf, int nOutBufSize, int payloadLength, int* pOutLen)
{
    // Callers serialize the payload into pOutBuf first. PackCertStream reads it from there into a
    // separate string, which is why the buffer can then be wiped and reused for the text.
    std::string text = PackCertStream(reinterpret_cast<const unsigned char*>(pOutBuf),
                                      static_cast<size_t>(payloadLength));
    // The terminating zero must fit too. With an nOutBufSize of 100, a 99-character text passes,
    // but a 100-character one returns -2 and leaves the raw payload in the buffer.
    if (text.size() + 1 > static_cast<size_t>(nOutBufSize))
        return -2;
    // Clears the whole buffer so every byte after the text is zero. *pOutLen counts the characters
    // without the terminator, and a null pOutLen is allowed.
    std::memset(pOutBuf, 0, static_cast<size_t>(nOutBufSize));
    std::memcpy(pOutBuf, text.c_str(), text.size() + 1);
    if (pOutLen != nullptr)
        *pOutLen = static_cast<int>(text.size());
    return 0;
}

} // namespace

int CDeepSuperviseImpl::BuildUserCertificate(const TDSUserInfo& userInfo, TDSUserCertificate& cert)
{
    // Checked before any key is made, so an unsupported type costs no generation and leaves the
    // installed pair as it was.
    if (!IsEncryptType(userInfo.EncryptType)) {
        Diagnose(text::kEncryptypeNotSupported, text::kPrepareUserCertificate,
                 static_cast<int>(userInfo.EncryptType));
        return -1;
    }
    // Snapshot of the install counter. Comparing it after generation tells whether another
    // preparation installed a pair in the meantime.
    uint64_t seen = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(m_keyLock);
        seen = m_keyPairs;
    }
    // Made outside the lock: a generation takes long, and a response being registered meanwhile
    // must not wait for it. A failed generation gives two empty texts; the request then carries
    // no key.
    char publicText[sizeof(OwnPublicKey)];
    char privateText[sizeof(OwnPrivateKey)];
    MakeKeyPair(publicText, sizeof(publicText), privateText, sizeof(privateText));
    // cert is zeroed so each text member copied below stays terminated, since every copy stops at
    // the member size minus one.
    std::memset(&cert, 0, sizeof(cert));
    {
        std::lock_guard<std::recursive_mutex> hold(m_keyLock);
        // Of two racing preparations the first to finish installs its pair, and both requests
        // carry that one, so that either answer can be registered.
        if (m_keyPairs == seen) {
            // The old private key is wiped before it is overwritten. ApplyCertificateRsp decrypts
            // with OwnPrivateKey, so from here on a response encrypted for the previous public key
            // no longer decrypts to that key.
            OPENSSL_cleanse(OwnPrivateKey, sizeof(OwnPrivateKey));
            std::memcpy(OwnPublicKey, publicText, sizeof(OwnPublicKey));
            std::memcpy(OwnPrivateKey, privateText, sizeof(OwnPrivateKey));
            ++m_keyPairs;
        }
        // Copies whichever pair is installed, this call's or the winner's, under the same lock
        // that guarded the install.
        std::memcpy(cert.PubKey, OwnPublicKey, strnlen(OwnPublicKey, sizeof(cert.PubKey) - 1));
    }
    // The local private copy is wiped whether or not it was installed.
    OPENSSL_cleanse(privateText, sizeof(privateText));
    cert.EncryptType = userInfo.EncryptType;
    std::memcpy(cert.AppID, userInfo.AppID, strnlen(userInfo.AppID, sizeof(cert.AppID) - 1));
    AuthDigest(userInfo, cert.Digest);
    cert.DigestLength = 16;
    return 0;
}

// Returns -1 for a null user info, a null buffer or an unsupported EncryptType. Returns -2 when
// the request does not fit nOutBufSize, either as payload or as packed text. Returns 0 otherwise,
// with the text in pOutBuf. A successful call may have replaced this terminal's key pair.
int CDeepSuperviseImpl::PrepareUserCertificate(TDSUserInfo* pUserInfo, char* pOutBuf,
                                               int nOutBufSize, int* pOutLen)
{
    if (pUserInfo == nullptr || pOutBuf == nullptr) {
        Diagnose(text::kInputParamNull, text::kPrepareUserCertificate);
        return -1;
    }
    TDSUserCertificate cert;
    int result = BuildUserCertificate(*pUserInfo, cert);
    if (result != 0) {
        Diagnose(text::kPrepareFailed, text::kPrepareUserCertificate, result);
        return result;
    }
    int payloadLength = 0;
    if (WriteUserCertificate(cert, reinterpret_cast<unsigned char*>(pOutBuf), nOutBufSize,
                             &payloadLength) != 0) {
        Diagnose(text::kStructToStreamFailed, text::kPrepareUserCertificate, -2);
        return -2;
    }
    return PackIntoOutput(pOutBuf, nOutBufSize, payloadLength, pOutLen);
}

int CDeepSuperviseImpl::ApplyCertificateRsp(const TDSCertificateRsp& rsp)
{
    const char* name = text::kRegisterRspUserCertificate;
    if (rsp.DigestType != kDigestTypeMD5) {
        // The front's bytes up to their first zero, as the line shows them.
        const char* bytes = reinterpret_cast<const char*>(rsp.Digest);
        const std::string digest = varno_nkt::Printable(bytes, strnlen(bytes, sizeof(rsp.Digest)));
        Diagnose(text::kDigestTypeNotSupported, name, static_cast<int>(kDigestTypeMD5),
                 static_cast<int>(rsp.DigestType), digest.c_str(), rsp.DigestLength);
        return -1;
    }
    unsigned char digest[16];
    // Only the BlobLength bytes are hashed, and the result is compared with the first 16 bytes of
    // Digest; DigestLength is not consulted.
    MD5Digest(rsp.Blob, static_cast<size_t>(rsp.BlobLength), digest);
    if (std::memcmp(digest, rsp.Digest, sizeof(digest)) != 0) {
        Diagnose(text::kMd5CheckFailed, name);
        return -1;
    }
    if (!IsEncryptType(rsp.PaddingType)) {
        Diagnose(text::kPubKeyTypeNotSupported, name, static_cast<int>(rsp.PaddingType));
        return -1;
    }
    // The lock is held from here through the install. This stops a concurrent BuildUserCertificate
    // from swapping the private key during decryption, and readers of the recipient key never see
    // it half written.
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    char key[2048] = {};
    size_t keyLength = 0;
    const CRsaKey own = CRsaKey::Private(OwnPrivateKey, sizeof(OwnPrivateKey));
    // Only whole blocks are decrypted: a BlobLength of two and a half blocks decrypts two and
    // ignores the rest, which the digest above still covered.
    for (int i = 0; i < rsp.BlobLength / kCipherBlockSize; ++i) {
        unsigned char plain[kCipherBlockSize];
        int n = RSAPrivateDecryptBlock(rsp.Blob + i * kCipherBlockSize, kCipherBlockSize, own,
                                       plain, rsp.PaddingType);
        if (n < 0) {
            Diagnose(text::kPrivateDecryptFailed, name);
            return -1;
        }
        // Keeps at least one zero at the end of the zero-initialized buffer, so the strnlen below
        // always ends inside it. A key longer than 2047 bytes fails without a diagnostic.
        if (keyLength + static_cast<size_t>(n) > sizeof(key) - 1)
            return -1;
        std::memcpy(key + keyLength, plain, static_cast<size_t>(n));
        keyLength += static_cast<size_t>(n);
    }
    // A block for another key may still pass its padding check by chance, or come back as
    // random bytes where the library rejects implicitly: blocks must give a usable key. An answer
    // without blocks (from a relay that has no key) installs the empty key.
    const size_t installed = strnlen(key, sizeof(key));
    // installed stops at the first zero, which drops the zero padding the sender's last block
    // carries. The key test runs only when at least one whole block was decrypted.
    if (rsp.BlobLength >= kCipherBlockSize && !CRsaKey::Public(key, installed)) {
        Diagnose(text::kPrivateDecryptFailed, name);
        return -1;
    }
    // InstallSourceKey runs under the lock taken above.
    InstallSourceKey(key, installed, rsp.EncryptType, rsp.KeyInfo);
    return 0;
}

// Returns -1 for null input, for a stream that does not unpack or parse, and for any failure of
// ApplyCertificateRsp. Returns 0 once the recipient key is installed.
int CDeepSuperviseImpl::RegisterRspUserCertificate(const char* pCertStream)
{
    if (pCertStream == nullptr) {
        Diagnose(text::kInputParamNull, text::kRegisterRspUserCertificate);
        return -1;
    }
    std::vector<unsigned char> payload;
    if (!UnpackCertStream(pCertStream, std::strlen(pCertStream), payload))
        return -1;
    TDSCertificateRsp rsp;
    // Zeroed before parsing, so any field the parser leaves untouched reads as zero.
    std::memset(&rsp, 0, sizeof(rsp));
    if (ParseCertificateRsp(payload.data(), payload.size(), rsp) != 0)
        return -1;
    int result = ApplyCertificateRsp(rsp);
    if (result != 0) {
        Diagnose(text::kRegisterCertificateFailed, text::kRegisterRspUserCertificate, result);
        return result;
    }
    return 0;
}

// Returns -3 only when the auth digest differs. Returns -1 for an AppID mismatch, an unsupported
// padding type, a key too long for the blob or an encryption failure. rsp is wiped only after the
// size check, so on an earlier return it keeps the caller's contents.
int CDeepSuperviseImpl::CheckKernelUserCertificate(const TDSUserInfo& userInfo,
                                                   const TDSUserCertificate& cert,
                                                   const TDSSourcePubKey& source,
                                                   TDSCertificateRsp& rsp)
{
    const char* name = text::kCheckKernelUserCertificate;
    std::string userAppId = MemberText(userInfo.AppID);
    std::string certAppId = MemberText(cert.AppID);
    if (userAppId != certAppId) {
        Diagnose(text::kAppIdCheckFailed, name, varno_nkt::Printable(userAppId).c_str(),
                 varno_nkt::Printable(certAppId).c_str());
        return -1;
    }
    if (!IsEncryptType(cert.EncryptType)) {
        Diagnose(text::kCertEncryptTypeNotSupported, name, static_cast<int>(cert.EncryptType));
        return -1;
    }
    unsigned char digest[16];
    AuthDigest(userInfo, digest);
    if (std::memcmp(digest, cert.Digest, sizeof(digest)) != 0) {
        Diagnose(text::kAuthDigestCheckFailed, name);
        return -3;
    }
    // Whole blocks from the key member, so the last one carries the zeros behind the text.
    size_t keyLength = strnlen(source.SourcePubKey, sizeof(source.SourcePubKey));
    // Rounds up. With a BlockSize of 100, a 250-byte key gives 3 blocks, and the third reads 50
    // key bytes plus the 50 bytes of the member that follow them. An empty key gives 0 blocks and
    // a response with no blob, which ApplyCertificateRsp installs as the empty key.
    size_t blocks = (keyLength + static_cast<size_t>(BlockSize) - 1) / static_cast<size_t>(BlockSize);
    if (blocks * kCipherBlockSize > sizeof(rsp.Blob))
        return -1;
    std::memset(&rsp, 0, sizeof(rsp));
    const unsigned char* key = reinterpret_cast<const unsigned char*>(source.SourcePubKey);
    // Encrypts for the public key the request carried, with the padding the request named, so the
    // matching private key held by the requester recovers the source key.
    const CRsaKey requester = CRsaKey::Public(cert.PubKey, sizeof(cert.PubKey));
    for (size_t i = 0; i < blocks; ++i) {
        // Each block must produce exactly kCipherBlockSize bytes, which keeps BlobLength a whole
        // multiple of the block size.
        if (RSAPublicEncryptBlock(key + i * static_cast<size_t>(BlockSize), BlockSize, requester,
                                  rsp.Blob + i * kCipherBlockSize,
                                  cert.EncryptType) != kCipherBlockSize) {
            Diagnose(text::kCertPublicEncryptFailed, name);
            return -1;
        }
    }
    std::memcpy(rsp.AppID, userAppId.data(), userAppId.size());
    // PaddingType echoes the request's type so the receiver decrypts with the same padding, while
    // EncryptType passes on the source key's own type.
    rsp.PaddingType = cert.EncryptType;
    rsp.EncryptType = source.EncryptType;
    std::memcpy(rsp.KeyInfo, source.KeyInfo, strnlen(source.KeyInfo, sizeof(rsp.KeyInfo) - 1));
    rsp.DigestType = kDigestTypeMD5;
    rsp.BlobLength = static_cast<int32_t>(blocks * kCipherBlockSize);
    // The digest covers exactly the BlobLength bytes that ApplyCertificateRsp hashes.
    MD5Digest(rsp.Blob, static_cast<size_t>(rsp.BlobLength), rsp.Digest);
    rsp.DigestLength = 16;
    return 0;
}

// Shared by both checking entry points, which differ only in the source key and the failure text.
// The caller has already rejected null pointers. The answer is serialized into pOutBuf and packed
// in place, as PrepareUserCertificate does for the request. A failure to unpack or parse returns
// -1 without a diagnostic.
int CDeepSuperviseImpl::AnswerCertificate(const char* name, const char* failedText,
                                          TDSUserInfo* pUserInfo, const char* pCertStream,
                                          const TDSSourcePubKey& source, char* pOutBuf,
                                          int nOutBufSize, int* pOutLen)
{
    std::vector<unsigned char> payload;
    if (!UnpackCertStream(pCertStream, std::strlen(pCertStream), payload))
        return -1;
    TDSUserCertificate cert;
    std::memset(&cert, 0, sizeof(cert));
    if (ParseUserCertificate(payload.data(), payload.size(), cert) != 0)
        return -1;
    TDSCertificateRsp rsp;
    int result = CheckKernelUserCertificate(*pUserInfo, cert, source, rsp);
    if (result != 0) {
        Diagnose(failedText, name, result);
        return result;
    }
    int payloadLength = 0;
    if (SerializeCertificateRsp(rsp, reinterpret_cast<unsigned char*>(pOutBuf), nOutBufSize,
                                &payloadLength) != 0) {
        Diagnose(text::kStructToStreamFailed, name, -2);
        return -2;
    }
    return PackIntoOutput(pOutBuf, nOutBufSize, payloadLength, pOutLen);
}

// Copies under the lock so a concurrent install is never seen half written. The key text is cut to
// sizeof(SourcePubKey) - 1 bytes, while KeyInfo is copied whole.
TDSSourcePubKey CDeepSuperviseImpl::CurrentSource() const
{
    std::lock_guard<std::recursive_mutex> hold(m_keyLock);
    TDSSourcePubKey source;
    std::memcpy(source.SourcePubKey, SourcePublicKey,
                strnlen(SourcePublicKey, sizeof(source.SourcePubKey) - 1));
    source.EncryptType = EncryptType;
    std::memcpy(source.KeyInfo, KeyInfo, sizeof(source.KeyInfo));
    return source;
}

int CDeepSuperviseImpl::CheckProxyUserCertificate(TDSUserInfo* pUserInfo, const char* pCertStream,
                                                  char* pOutBuf, int nOutBufSize, int* pOutLen)
{
    if (pUserInfo == nullptr || pCertStream == nullptr || pOutBuf == nullptr) {
        Diagnose(text::kInputParamNull, text::kCheckProxyUserCertificate);
        return -1;
    }
    TDSSourcePubKey source = CurrentSource();
    // Returns -3 with no diagnostic when no recipient key is installed. In that case
    // CheckSourceEncryptCertificate would instead go on and answer with an empty blob.
    if (source.SourcePubKey[0] == 0)
        return -3;
    return AnswerCertificate(text::kCheckProxyUserCertificate, text::kCheckCertificateFailed,
                             pUserInfo, pCertStream, source, pOutBuf, nOutBufSize, pOutLen);
}

int CDeepSuperviseImpl::CheckSourceEncryptCertificate(TDSUserInfo* pUserInfo,
                                                      const char* pCertStream, char* pOutBuf,
                                                      int nOutBufSize, int* pOutLen)
{
    if (pUserInfo == nullptr || pCertStream == nullptr || pOutBuf == nullptr) {
        Diagnose(text::kInputParamNull, text::kCheckSourceEncryptCertificate);
        return -1;
    }
    // No empty-key check here: with no recipient key installed, the answer carries zero blocks,
    // which the requester installs as the empty key.
    TDSSourcePubKey source = CurrentSource();
    return AnswerCertificate(text::kCheckSourceEncryptCertificate,
                             text::kCheckKernelCertificateFailed, pUserInfo, pCertStream, source,
                             pOutBuf, nOutBufSize, pOutLen);
}

} // namespace varno_deep_supervise
