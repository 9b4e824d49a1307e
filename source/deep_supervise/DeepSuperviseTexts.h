// Every text that the terminal-information component prints, with its printf format.
// Texts keep the system's own spellings.
#pragma once

namespace varno_deep_supervise {
namespace text {

// The operations' qualified names, the first argument of every diagnostic.
#define DS_IMPL_NAME(op) "varno_deep_supervise::CDeepSuperviseImpl::" #op
// DS_IMPL_NAME stringizes the operation, so this holds
// "varno_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate". The formats below already
// begin with "CDeepSuperviseImpl::", so as their first argument it prints as
// "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, input
// param is NULL !".
constexpr char kPrepareUserCertificate[] = DS_IMPL_NAME(PrepareUserCertificate);
constexpr char kRegisterRspUserCertificate[] = DS_IMPL_NAME(RegisterRspUserCertificate);
constexpr char kCheckKernelUserCertificate[] = DS_IMPL_NAME(CheckKernelUserCertificate);
constexpr char kCheckProxyUserCertificate[] = DS_IMPL_NAME(CheckProxyUserCertificate);
constexpr char kCheckSourceEncryptCertificate[] = DS_IMPL_NAME(CheckSourceEncryptCertificate);
constexpr char kRegisterSourcePubKey[] = DS_IMPL_NAME(RegisterSourcePubKey);
constexpr char kEncryptData[] = DS_IMPL_NAME(EncryptData);
constexpr char kEncryptLocalSysInfo[] = DS_IMPL_NAME(EncryptLocalSysInfo);
constexpr char kEncryptOfflineInfo[] = DS_IMPL_NAME(EncryptOfflineInfo);
constexpr char kEncryptAdditionalInfo[] = DS_IMPL_NAME(EncryptAdditionalInfo);
constexpr char kSubmitInfoToStream[] = DS_IMPL_NAME(SubmitInfoToStream);
constexpr char kAddAdditionalEncryptedInfo[] = DS_IMPL_NAME(AddAdditionalEncryptedInfo);
constexpr char kAddAdditionalKeyInfo[] = DS_IMPL_NAME(AddAdditionalKeyInfo);
#undef DS_IMPL_NAME
// The two outer-object names are written out in full because the macro only builds names inside
// CDeepSuperviseImpl. They are passed with kOperationFailed through PrintLine, not Diagnose.
constexpr char kUserApiGetUserLocalSystemInfo[] =
    "varno_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo";
constexpr char kUserApiGetOfflineInfo[] =
    "varno_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo";

// The object's composed operations.
constexpr char kOperationFailed[] = "%s failed. retVal [%d]\n";

// Keys and encryption.
constexpr char kInputParamNull[] = "CDeepSuperviseImpl::%s, input param is NULL !\n";
// Every format in these groups takes the operation name first. Diagnose's printf attribute lets
// the compiler check the remaining arguments against each format.
constexpr char kRegisterOnlyOnce[] =
    "CDeepSuperviseImpl::%s, RegisterSourcePubKey can only be used one time.\n";
constexpr char kPublicKeyNotRegistered[] = "CDeepSuperviseImpl::%s, public key is not registerd !\n";
constexpr char kDataEncryptTypeNotSupported[] =
    "CDeepSuperviseImpl::%s, encrypt type[%d] not support !\n";
constexpr char kOutBufNotBigEnough[] = "CDeepSuperviseImpl::%s, outbufLen is not bigger enough !\n";
constexpr char kPublicEncryptFailed[] = "CDeepSuperviseImpl::%s, public_encrypt failed !\n";

// Information strings.
constexpr char kInfoEncryptTypeNotSupported[] =
    "CDeepSuperviseImpl::%s, encrypt type [%d] not support \n";
constexpr char kTagOutBufTooSmall[] =
    "CDeepSuperviseImpl::%s,OutBuf too small,cannot add additional encrypted info!\n";
constexpr char kSuffixOutBufTooSmall[] =
    "CDeepSuperviseImpl::%s,OutBuf too small,cannot add version info!\n";

// Certificate exchange.
constexpr char kEncryptypeNotSupported[] = "CDeepSuperviseImpl::%s, Encryptype [%d] not support !\n";
// kPrepareFailed and kStructToStreamFailed take the name and an int result; the serialization
// failures pass -2.
constexpr char kPrepareFailed[] = "CDeepSuperviseImpl::%s, prepare failed. retVal [%d]\n";
constexpr char kStructToStreamFailed[] =
    "CDeepSuperviseImpl::%s, struct to stream failed. retVal [%d]\n";
// Takes five arguments in this order: the name, the expected MD5 type, the response's DigestType,
// the response digest as printable text, and its DigestLength. So DgstType shows the expected
// value and SourceDgstType shows the received one.
constexpr char kDigestTypeNotSupported[] =
    "CDeepSuperviseImpl::%s, DgstType [%d] not support \n And SourceDgstType is [%d]\n"
    " srcdgstrlt is[%s]\n srcdgstlen is[%d]\n";
constexpr char kMd5CheckFailed[] = "CDeepSuperviseImpl::%s, MD5 check failed !\n";
constexpr char kPubKeyTypeNotSupported[] = "CDeepSuperviseImpl::%s, pub key type[%d] not support !\n";
constexpr char kPrivateDecryptFailed[] = "CDeepSuperviseImpl::%s, private_decrypt failed !\n";
constexpr char kRegisterCertificateFailed[] =
    "CDeepSuperviseImpl::%s, register certificate failed. retVal [%d]\n";
constexpr char kAppIdCheckFailed[] =
    "CDeepSuperviseImpl::%s, appId check failed. UserAppID[%s], UserCert AppID[%s] !\n";
constexpr char kCertEncryptTypeNotSupported[] =
    "CDeepSuperviseImpl::%s, encrypt type [%d] not support\n";
constexpr char kAuthDigestCheckFailed[] = "CDeepSuperviseImpl::%s, md5 check faield\n";
constexpr char kCertPublicEncryptFailed[] = "CDeepSuperviseImpl::%s, public_encrypt faield\n";
// CheckProxyUserCertificate reports with this text and CheckSourceEncryptCertificate with the
// kernel variant below. Both take the name and the result of CheckKernelUserCertificate.
constexpr char kCheckCertificateFailed[] =
    "CDeepSuperviseImpl::%s, check certificate failed. retVal [%d]\n";
constexpr char kCheckKernelCertificateFailed[] =
    "CDeepSuperviseImpl::%s, check kernel certificate failed. retVal [%d]\n";

// Collection.
constexpr char kAdapterListFailed[] = "Call to GetAdaptersAddresses failed.\n";

} // namespace text

// Prints one diagnostic of the component (level 3 against the fixed threshold 5, so always) and
// flushes standard output.
void Diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace varno_deep_supervise
