// Every text the user-API engine prints or hands on, with its printf format, in one place.
// Texts keep the system's own spellings; GBK texts are escaped bytes with the readable text beside.
#pragma once

namespace korv_text {

// Engine names with a behaviour of their own.
constexpr char kQryApiName[] = "QryApi";
// The name of every engine's reactor thread, on which all its callbacks run; both libraries use
// it to tell such a thread, theirs or the other's.
constexpr char kEngineThreadName[] = "api";

// Resume file suffix, after the flow path and the engine name.
constexpr char kResumeFileSuffix[] = "resume.con";

// Login record stamps.
constexpr char kInterfaceProductInfo[] = "Win32 HalvoOptionAPI V2.05.15";
constexpr char kProtocolInfoFormat[] = "FTDC %d";
constexpr char kSubmitLocalInfoFailed[] = "Error: ReqDSSubmitLocalSystemInfo failed. \n";

// RuntimeError message: the engine's reactor thread could not be started at Init, and the engine
// refuses every request; or the connect thread could not be started, and the engine tries it again
// at its next connection attempt.
constexpr char kEngineThreadNotStarted[] = "Can not start the engine's thread";
// RuntimeError messages: a factory could not make its facade (it returns null), or a call of a
// facade ran out of memory or of a system resource (it fails as it does for any failure).
constexpr char kApiNotCreated[] = "Can not create api, out of memory";
constexpr char kCallFailed[] = "Can not complete call, out of memory";

// Request and response logs.
constexpr char kOpenLogFailed[] = "Can't open request log file [%s]\n";
constexpr char kLogTimeFormat[] = "%Y%m%d %H:%M:%S";

// Terminal-information submission and certification requests.
constexpr char kSubmitLocalInfoName[] = "CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo";
// "%s, 看穿监管信息采集失败. 返回值 %d\n"
constexpr char kLocalInfoCollectFailed[] =
    "%s, \xbf\xb4\xb4\xa9\xbc\xe0\xb9\xdc\xd0\xc5\xcf\xa2\xb2\xc9\xbc\xaf\xca\xa7\xb0\xdc. "
    "\xb7\xb5\xbb\xd8\xd6\xb5 %d\n";
// "%s, 看穿监管采集信息过大。长度 %d\n"
constexpr char kLocalInfoTooLarge[] =
    "%s, \xbf\xb4\xb4\xa9\xbc\xe0\xb9\xdc\xb2\xc9\xbc\xaf\xd0\xc5\xcf\xa2\xb9\xfd\xb4\xf3\xa1\xa3"
    "\xb3\xa4\xb6\xc8 %d\n";
constexpr char kRequestToDialogFlowFailed[] = "Error: RequestToDialogFlow failed. retVal [%d]\n";
constexpr char kPrepareCertificateFailed[] =
    "UserApiImpl, call DS::PrepareUserCertificate failed. retVal[%d]\n";
constexpr char kCertificationPieceFailed[] =
    "UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[%d], current "
    "split[%d]. retVal[%d]\n";
constexpr char kNotCertified[] = "%s, local Api not certficate.\n";
constexpr char kRegisterProxyCertName[] = "CFtdcUserApiImpl::RegisterDSProxyUserCert";
constexpr char kProxySubmitInfoName[] = "CFtdcUserApiImpl::ReqDSProxySubmitInfo";
constexpr char kProxySubmitFailed[] =
    "UserApiImpl::ReqDSProxySubmitInfo,  SendToDiaglogFlow failed. retVal[%d]\n";
// ErrorMsg of the engine's own answer when a certificate cannot be registered: "本地认证失败"
constexpr char kLocalCertificationFailed[] = "\xb1\xbe\xb5\xd8\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc";

} // namespace korv_text
