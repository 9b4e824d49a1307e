// The terminal-information submission and the certification exchange with the server.
#include "korvuserapi/FtdcUserApiImplSend.h"

#include "DeepSuperviseUserApi.h"
#include "event/PrintedTexts.h"
#include "ftdfield/FtdData.h"
#include "korvuserapi/UserApiTexts.h"

#include <cstring>
#include <vector>

using varno_nkt::CLockGuard;
using varno_nkt::PrintLine;

namespace {
// Builds and sends the requests of the supervision exchange and takes its answer. These are the
// terminal-information submission placed on the dialog flow, the certification request split into
// 800-byte pieces, and the reassembly of the answer's pieces in m_certStream. Two operations are
// allowed only after that reassembly has registered. m_bCertified links these steps: the reactor
// thread clears it on each certification answer and sets it once the assembled stream registers,
// and the proxy check and the proxy submission return -3 while it is false. The paths that send
// build their package in the shared m_reqPackage under m_reqMutex.
constexpr uint32_t kTidCertRequest = 0x6001;
constexpr uint32_t kTidSubmitLocalInfo = 0x6003;
constexpr uint32_t kTidProxySubmit = 0x6004;
using korv_send::kChainContinued;
using korv_send::kChainLast;

constexpr int kLocalInfoBufferSize = 4096;
constexpr int kLocalInfoMaxLength = 800;
constexpr int kCertRequestBufferSize = 10240;
constexpr int kCertPieceSize = 800;
constexpr int kProxyCertOutSize = 4097;
// A server that never sends the last piece must not grow the stream without end.
constexpr size_t kCertStreamLimit = 1 << 20;

constexpr char kCertPieceLogName[] = "ReqDSUserCertStreamInfo";

// Copies at most max characters of text into a member of size bytes, zero-terminated.
template <size_t N>
void CopyText(char (&member)[N], const char* text, size_t max) {
    // The bound is the smaller of max and N - 1, so the terminator always fits: with N = 31 and
    // max = 30 at most 30 characters are copied and member[30] is set to zero, even when the text
    // has no terminator within the bound.
    const size_t length = strnlen(text, max < N - 1 ? max : N - 1);
    memcpy(member, text, length);
    member[length] = '\0';
}
// The terminal-information object's own record of the same three members.
template <class R>
varno_deep_supervise::TDSUserInfo UserInfoOf(const R& record) {
    // Serves any record type with AppID, AuthCode and EncryptType members; each text is cut to its
    // member's size less one.
    varno_deep_supervise::TDSUserInfo info;
    CopyText(info.AppID, record.AppID, sizeof(info.AppID) - 1);
    CopyText(info.AuthCode, record.AuthCode, sizeof(info.AuthCode) - 1);
    info.EncryptType = record.EncryptType;
    return info;
}
} // namespace

bool CFtdcUserApiImpl::ReqDSSubmitLocalSystemInfo(int nRequestID) {
    // The login already holds it; taken again so that a direct call is serialised as well.
    CLockGuard guard(m_reqMutex);
    // Zeroed so that data shorter than the buffer is followed by a terminator for the copy into
    // the record.
    char buffer[kLocalInfoBufferSize];
    memset(buffer, 0, sizeof(buffer));
    int length = 0;
    char status = '0';
    // Stays -1 without the terminal-information object, so the submission then fails as a failed
    // collection.
    int collected = -1;
    if (m_pDeepSupervise != nullptr) {
        collected = m_pDeepSupervise->GetUserLocalSystemInfo(buffer, sizeof(buffer), &length,
                                                             &status);
    }
    if (collected != 0) {
        PrintLine(korv_text::kLocalInfoCollectFailed, korv_text::kSubmitLocalInfoName, collected);
        return false;
    }
    // Data longer than 800 bytes is refused, not cut.
    if (length > kLocalInfoMaxLength) {
        PrintLine(korv_text::kLocalInfoTooLarge, korv_text::kSubmitLocalInfoName, length);
        return false;
    }
    CFTDKorvDSLocalSystemDataField record;
    // m_AppID is the one the last certification request stored; at most 30 characters of it go
    // into the record.
    CopyText(record.AppID, m_AppID, 30);
    record.ExceptionFlag = status;
    // The buffer may be full to its last byte: never read past it.
    CopyText(record.LocalSystemData, buffer, kLocalInfoMaxLength);

    m_reqPackage.PreparePackage(kTidSubmitLocalInfo, kChainLast);
    m_reqPackage.SetRequestID(nRequestID);
    AddRecord(record);
    // Any nonzero code of RequestToDialogFlow is only printed; the caller sees false.
    const int result = RequestToDialogFlow();
    LogRequest("ReqDSSubmitLocalSystemInfo", result, record);
    if (result != 0) {
        PrintLine(korv_text::kRequestToDialogFlowFailed, result);
        return false;
    }
    return true;
}

int CFtdcUserApiImpl::ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo,
                                             int nRequestID) {
    // Refused before the certificate is prepared for nothing.
    if (pDSUserInfo == nullptr || IsReleasing()) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    // The request works on a copy of the caller's record.
    const CFTDKorvDSUserInfoField request = *pDSUserInfo;
    // Cleared whole before the copy, so no characters of a longer earlier AppID survive behind the
    // terminator; the later terminal-information submission reads it.
    memset(m_AppID, 0, sizeof(m_AppID));
    CopyText(m_AppID, request.AppID, sizeof(m_AppID) - 1);
    varno_deep_supervise::TDSUserInfo info = UserInfoOf(request);

    std::vector<char> certificate(kCertRequestBufferSize, '\0');
    int length = 0;
    int prepared = -1;
    if (m_pDeepSupervise != nullptr) {
        prepared = m_pDeepSupervise->PrepareUserCertificate(&info, certificate.data(),
                                                            kCertRequestBufferSize, &length);
    }
    if (prepared != 0) {
        PrintLine(korv_text::kPrepareCertificateFailed, prepared);
        // -3 marks a missing or failed certificate preparation, apart from a failed send, whose
        // code is returned as it is.
        return -3;
    }
    // A length past the buffer only adds zero bytes; bounded so the count cannot overflow.
    if (length < 0) {
        length = 0;
    } else if (length > kCertRequestBufferSize) {
        length = kCertRequestBufferSize;
    }
    // Example: 1700 bytes give (1700 + 799) / 800 = 3 pieces at offsets 0, 800 and 1600; a length
    // of 0 gives no piece, and 0 is returned.
    const int pieces = (length + kCertPieceSize - 1) / kCertPieceSize;
    for (int i = 1; i <= pieces; i++) {
        CFTDKorvDSUserCertReqDataField piece;
        CopyText(piece.AppID, request.AppID, sizeof(piece.AppID) - 1);
        const int offset = (i - 1) * kCertPieceSize;
        // With length 10240 there are 13 pieces, and the 13th starts at 9600 where only 640 bytes
        // remain; bytes of a piece past length are the buffer's zeros.
        const int available = kCertRequestBufferSize - offset;
        memcpy(piece.UserCertReqData, certificate.data() + offset,
               available < kCertPieceSize ? available : kCertPieceSize);
        piece.TotalNum = pieces;
        piece.CurrentNum = i;

        // Every piece but the last carries the continued mark, so the whole certificate forms one
        // chain under one request ID.
        m_reqPackage.PreparePackage(kTidCertRequest, i == pieces ? kChainLast : kChainContinued);
        m_reqPackage.SetRequestID(nRequestID);
        AddRecord(piece);
        const int result = RequestToDialogFlow();
        LogRequest(kCertPieceLogName, result, piece);
        // A failed piece ends the loop: pieces already appended stay on the flow, and the flow's
        // code is returned.
        if (result != 0) {
            PrintLine(korv_text::kCertificationPieceFailed, pieces, i, result);
            return result;
        }
    }
    return 0;
}

void CFtdcUserApiImpl::OnRspDSUserCertification(varno_nkt::CFTDCPackage* pPackage) {
    // Cleared on each certification answer, so an earlier certification no longer counts until a
    // complete stream registers again.
    m_bCertified = false;
    CFTDKorvRspInfoField infoRecord;
    CFTDKorvRspInfoField* info =
        pPackage->GetSingleField(&FtdDescribe<CFTDKorvRspInfoField>(), &infoRecord) > 0
            ? &infoRecord
            : nullptr;
    CFTDKorvDSUserCertRspDataField record;
    const int requestId = pPackage->GetRequestID();
    // Without a certificate record the application gets a null record, marked last.
    if (pPackage->GetSingleField(&FtdDescribe<CFTDKorvDSUserCertRspDataField>(), &record) <= 0) {
        if (CKorvFtdcUserSpi* spi = Spi()) {
            spi->OnRspDSUserCertification(nullptr, info, requestId, true);
        }
        return;
    }
    m_responseLog.WriteLine(ReactorSeconds(), "OnRspDSUserCertification", true, info, record);
    if (info != nullptr && info->ErrorID != 0) {
        if (CKorvFtdcUserSpi* spi = Spi()) {
            spi->OnRspDSUserCertification(&record, info, requestId, true);
        }
        return;
    }
    const size_t pieceLength = strnlen(record.UserCertRspData, sizeof(record.UserCertRspData));
    // A first piece restarts the stream, and so does a piece that would pass 1 MiB: with 1048000
    // bytes held, an 800-byte piece makes 1048800 > 1048576, so the stream restarts from that
    // piece.
    if (record.CurrentNum == 1 || m_certStream.size() + pieceLength > kCertStreamLimit) {
        m_certStream.clear();
    }
    m_certStream.append(record.UserCertRspData, pieceLength);
    // Pieces before the last reach the application through no callback; only the piece whose
    // CurrentNum equals TotalNum does.
    if (record.CurrentNum != record.TotalNum) {
        return;
    }
    int registered = -1;
    if (m_pDeepSupervise != nullptr) {
        registered = m_pDeepSupervise->RegisterRspUserCertificate(m_certStream.c_str());
    }
    CFTDKorvRspInfoField localInfo;
    // A negative result replaces the server's information with a local error -1 and keeps the
    // stream until a first piece clears it; zero or positive counts as success.
    if (registered < 0) {
        localInfo.ErrorID = -1;
        CopyText(localInfo.ErrorMsg, korv_text::kLocalCertificationFailed,
                 sizeof(localInfo.ErrorMsg) - 1);
        info = &localInfo;
    } else {
        m_certStream.clear();
        m_bCertified = true;
    }
    if (CKorvFtdcUserSpi* spi = Spi()) {
        spi->OnRspDSUserCertification(&record, info, requestId, true);
    }
}

int CFtdcUserApiImpl::RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                              CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                              CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                              int /*nRequestID*/) {
    // Checked before the arguments, so without certification even null arguments give -3. Nothing
    // is sent: the local object's check result is returned, and nRequestID plays no part.
    if (!m_bCertified) {
        PrintLine(korv_text::kNotCertified, korv_text::kRegisterProxyCertName);
        return -3;
    }
    if (pCheckUserInfo == nullptr || pUserCertIn == nullptr || pUserCertOut == nullptr ||
        m_pDeepSupervise == nullptr) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    varno_deep_supervise::TDSUserInfo info = UserInfoOf(*pCheckUserInfo);
    // The stream is read as text: a copy that surely ends inside its member.
    CFTDKorvDSProxyUserCertInField certIn = *pUserCertIn;
    certIn.UserCertReqInfo[sizeof(certIn.UserCertReqInfo) - 1] = '\0';
    return m_pDeepSupervise->CheckProxyUserCertificate(
        &info, certIn.UserCertReqInfo, pUserCertOut->UserCertRspInfo, kProxyCertOutSize,
        &pUserCertOut->UserCertRspInfoLen);
}

int CFtdcUserApiImpl::ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                                           int nRequestID) {
    // Refusals in order: -1 during Release, -3 before certification, -1 for a null record.
    if (IsReleasing()) {
        return -1;
    }
    if (!m_bCertified) {
        PrintLine(korv_text::kNotCertified, korv_text::kProxySubmitInfoName);
        return -3;
    }
    if (pDSProxySubmitData == nullptr) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    const int result = SendRequest(pDSProxySubmitData, nRequestID, kTidProxySubmit, 1,
                                   "ReqDSProxySubmitInfo");
    if (result != 0) {
        PrintLine(korv_text::kProxySubmitFailed, result);
    }
    return result;
}
