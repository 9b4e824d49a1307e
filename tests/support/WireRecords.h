// The session records of the front protocol in wire form, written from their member lists alone
// (no framework description is used), for raw peers and byte-level checks.
#pragma once

#include "support/WireDecoder.h"

#include <string>
#include <utility>
#include <vector>

namespace korv_test {

namespace wire {
// Transaction ids as carried in the FTDC header; where both a request and its answer appear, the
// answer's id is the request's plus one (login 0x5010 is answered with 0x5011, logout 0x5014 with
// 0x5015).
constexpr uint32_t kTidRspError = 0x5000;
constexpr uint32_t kTidDissemination = 0x5002;
constexpr uint32_t kTidReqUserLogin = 0x5010;
constexpr uint32_t kTidRspUserLogin = 0x5011;
constexpr uint32_t kTidReqQueryUserLogin = 0x5012;
constexpr uint32_t kTidReqUserLogout = 0x5014;
constexpr uint32_t kTidRspUserLogout = 0x5015;

// Field ids tag each field record inside a package and are a separate numbering from the TIDs: a
// login package has TID 0x5010 and carries record 0x3011.
constexpr uint16_t kFidRspInfo = 0x3000;
constexpr uint16_t kFidDissemination = 0x3001;
constexpr uint16_t kFidReqUserLogin = 0x3011;
constexpr uint16_t kFidRspUserLogin = 0x3012;
constexpr uint16_t kFidReqUserLogout = 0x3013;
constexpr uint16_t kFidRspUserLogout = 0x3014;

// Byte sizes of the records that the functions below write or accept. RspInfo is 4 + 81 = 85. The
// login request is 441 text bytes plus 4 = 445. The login answer is 9+16+1+9+61+9 = 105 text bytes
// plus eight ints of 4 bytes, which makes 137. A dissemination record is two ints, 8.
constexpr size_t kRspInfoSize = 85;
constexpr size_t kReqUserLoginSize = 445;
constexpr size_t kRspUserLoginSize = 137;
constexpr size_t kDisseminationSize = 8;
} // namespace wire

struct TRspInfo {
    int32_t errorId = 0;
    std::string errorMsg;
};

struct TRspUserLogin {
    std::string tradingDay;
    std::string userId;
    char userType = 0;
    std::string loginTime;
    std::string tradingSystemName;
    std::string actionDay;
    int32_t dataCenterId = 0;
    int32_t privateFlowSize = 0;
    int32_t userFlowSize = 0;
    int32_t maxUserOrderLocalId = 0;
    int32_t maxOrderPerSecond = 0;
    int32_t maxUnFinishedOrder = 0;
    int32_t maxQueryPerSecond = 0;
    int32_t maxUnFinishedQuery = 0;
};

// The login request's text members in wire order, with their sizes; DataCenterID follows them.
enum EReqUserLoginText {
    kLoginUserId,
    kLoginPassword,
    kLoginUserProductInfo,
    kLoginIpAddress,
    kLoginMacAddress,
    kLoginDiskSerialNumber,
    kLoginUserCustom,
    kLoginInterfaceProductInfo,
    kLoginProtocolInfo,
    kLoginTradingDay,
    // Not a member but the count of members (10), which sizes both kReqUserLoginTextSizes and
    // TReqUserLogin::texts.
    kLoginTexts
};
// Indexed by the enum above. The widths sum to 441, and with the 4-byte DataCenterID they give
// kReqUserLoginSize; a new text needs its width inserted at the same position.
constexpr size_t kReqUserLoginTextSizes[kLoginTexts] = {16, 41, 41, 21, 21, 81, 129, 41, 41, 9};

struct TReqUserLogin {
    std::string texts[kLoginTexts];
    int32_t dataCenterId = 0;
};

// Only the user id, password and trading day carry text. Every other member is written as an empty
// string at its full width, so the record is always 445 bytes whatever the arguments.
inline TBytes ReqUserLoginRecord(const std::string& userId, const std::string& password,
                                 const std::string& tradingDay = "", int32_t dataCenterId = 0) {
    CRecordWriter writer;
    for (size_t i = 0; i < kLoginTexts; ++i) {
        writer.Text(i == kLoginUserId         ? userId
                    : i == kLoginPassword     ? password
                    : i == kLoginTradingDay   ? tradingDay
                                              : std::string(),
                    kReqUserLoginTextSizes[i]);
    }
    return writer.Int(dataCenterId).Bytes();
}

// Fails on any other length than 445. A short record clears Ok through the reader, and a long one
// leaves Remaining above zero.
inline bool DecodeReqUserLogin(const TBytes& bytes, TReqUserLogin& login) {
    CRecordReader r(bytes);
    for (size_t i = 0; i < kLoginTexts; ++i) {
        login.texts[i] = r.Text(kReqUserLoginTextSizes[i]);
    }
    login.dataCenterId = r.Int();
    return r.Ok() && r.Remaining() == 0;
}

// Eight bytes: the series, then the sequence number, each 4 bytes big-endian.
inline TBytes DisseminationRecord(int32_t series, int32_t sequenceNo) {
    return CRecordWriter().Int(series).Int(sequenceNo).Bytes();
}

// 16 is the UserID width, the same as kReqUserLoginTextSizes[kLoginUserId].
inline TBytes ReqUserLogoutRecord(const std::string& userId) {
    return CRecordWriter().Text(userId, 16).Bytes();
}

inline bool DecodeRspInfo(const TBytes& bytes, TRspInfo& info) {
    CRecordReader r(bytes);
    info.errorId = r.Int();
    info.errorMsg = r.Text(81);
    return r.Ok() && r.Remaining() == 0;
}

// Reads must follow wire order exactly. A shift of one byte would misread every later member, and
// the length check alone would not catch it.
inline bool DecodeRspUserLogin(const TBytes& bytes, TRspUserLogin& login) {
    CRecordReader r(bytes);
    login.tradingDay = r.Text(9);
    login.userId = r.Text(16);
    login.userType = r.Char();
    login.loginTime = r.Text(9);
    login.tradingSystemName = r.Text(61);
    login.actionDay = r.Text(9);
    login.dataCenterId = r.Int();
    login.privateFlowSize = r.Int();
    login.userFlowSize = r.Int();
    login.maxUserOrderLocalId = r.Int();
    login.maxOrderPerSecond = r.Int();
    login.maxUnFinishedOrder = r.Int();
    login.maxQueryPerSecond = r.Int();
    login.maxUnFinishedQuery = r.Int();
    return r.Ok() && r.Remaining() == 0;
}

// A login request as the engine sends it on a dialog topic: the login record, then one position
// record per topic ({topic, position} pairs).
inline TFtdcPackage LoginPackage(uint32_t requestId, uint32_t sequenceNo, const std::string& userId,
                                 const std::vector<std::pair<int32_t, int32_t>>& topics = {{1, 0},
                                                                                           {4, 0}},
                                 uint16_t series = 1, uint32_t tid = wire::kTidReqUserLogin) {
    // Header members left unset keep TFtdcHeader's defaults (version 10, chain 'L'). ContentLength
    // stays 0 until EncodeFtdc computes it.
    TFtdcPackage p;
    p.header.transactionId = tid;
    p.header.sequenceSeries = series;
    p.header.sequenceNo = sequenceNo;
    p.header.requestId = requestId;
    // The password is always "secret", and the trading day and DataCenterID are left empty and
    // zero.
    p.Add(wire::kFidReqUserLogin, ReqUserLoginRecord(userId, "secret"));
    // With the default topics the package holds three records: the login, then {1, 0} and {4, 0}.
    for (const auto& topic : topics) {
        p.Add(wire::kFidDissemination, DisseminationRecord(topic.first, topic.second));
    }
    return p;
}

} // namespace korv_test
