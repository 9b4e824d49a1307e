// What the engine tests share: a callback object that records every call, received packages
// built from independent wire bytes, and an engine whose terminal-information object a test
// may replace.
#pragma once

#include "DeepSuperviseUserApi.h"
#include "KorvFtdcRecords.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "korvuserapi/FtdcUserApiImpl.h"
#include "korvuserapi/KorvFtdcUserSpi.h"
#include "support/WireDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <regex>
#include <fstream>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korv_test {

// One recorded callback. Which members are filled depends on its kind: brackets fill topic and
// sequenceNo, disconnection fills errorId, and the response, return and info callbacks fill the
// record, info, request id and last flag as their signatures allow.
struct TSpiCall {
    std::string name;
    bool hasRecord = false;
    std::string record;  // the record's bytes as the callback saw them
    bool hasInfo = false;
    int errorId = 0;
    std::string errorMsg;
    int requestId = 0;
    bool isLast = false;
    int topic = 0;       // brackets only
    int sequenceNo = 0;  // brackets only

    template <class R>
    R As() const {
        // Copies at most sizeof(R) bytes into a default-made R. A shorter record leaves the
        // remaining bytes as R's constructor set them, and a call with no record copies nothing.
        R r;
        memcpy(static_cast<void*>(&r), record.data(), record.size() < sizeof(r) ? record.size() : sizeof(r));
        return r;
    }
};

// Calls may arrive on a reactor thread: the tests of a live engine read them through Snapshot
// and WaitFor; the single-threaded tests read calls directly.
class CRecordingSpi : public CKorvFtdcUserSpi {
public:
    // Add appends here under m_mutex. Reading this vector directly is only sound when no reactor
    // thread can still call in.
    std::vector<TSpiCall> calls;
    // Runs inside each call, after it was recorded.
    std::function<void(const TSpiCall&)> onCall;

    void OnFrontConnected() override { Add(Named("OnFrontConnected")); }
    void OnFrontDisconnected(int reason) override {
        // The disconnection reason goes into errorId, since no other member fits it.
        TSpiCall c = Named("OnFrontDisconnected");
        c.errorId = reason;
        Add(c);
    }
    void OnPackageStart(int topic, int sequenceNo) override { Bracket("OnPackageStart", topic, sequenceNo); }
    void OnPackageEnd(int topic, int sequenceNo) override { Bracket("OnPackageEnd", topic, sequenceNo); }

// Each macro expands to one override per entry of UserSpiCallbacks.def, one macro per signature
// shape. Responses bring record, info, request id and last flag; returns bring a record alone;
// error returns bring a record and info; info callbacks bring no record. Tid is not used here.
#define KORV_SPI_RSP(Name, Record, Tid)                                                   \
    void Name(Record* r, CFTDKorvRspInfoField* i, int id, bool last) override {           \
        Add(Make(#Name, r, sizeof(Record), i, id, last));                                  \
    }
#define KORV_SPI_RTN(Name, Record, Tid) \
    void Name(Record* r) override { Add(Make(#Name, r, sizeof(Record), nullptr, 0, false)); }
#define KORV_SPI_ERRRTN(Name, Record, Tid)                                       \
    void Name(Record* r, CFTDKorvRspInfoField* i) override {                     \
        Add(Make(#Name, r, sizeof(Record), i, 0, false));                         \
    }
#define KORV_SPI_INFO(Name, Tid)                                            \
    void Name(CFTDKorvRspInfoField* i, int id, bool last) override {        \
        Add(Make(#Name, nullptr, 0, i, id, last));                           \
    }
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO

    // Returns a copy taken under the lock, so the caller can read it while the reactor goes on
    // appending.
    std::vector<TSpiCall> Snapshot() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return calls;
    }
    // True once count calls of that name have been made.
    bool WaitFor(const std::string& name, size_t count = 1, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate recounts the whole history on each wake, so calls made before WaitFor
        // count too, and a count of 0 is met at once. wait_for hands back the predicate's last
        // value, so a timeout gives false.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (const TSpiCall& c : calls) {
                n += c.name == name ? 1 : 0;
            }
            return n >= count;
        });
    }

    // Takes the names in arrival order under the lock. Tests compare this list against whole
    // expected sequences.
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> names;
        for (const TSpiCall& c : calls) {
            names.push_back(c.name);
        }
        return names;
    }

private:
    static TSpiCall Named(const char* name) {
        TSpiCall c;
        c.name = name;
        return c;
    }
    void Bracket(const char* name, int topic, int sequenceNo) {
        TSpiCall c = Named(name);
        c.topic = topic;
        c.sequenceNo = sequenceNo;
        Add(c);
    }
    // Copies size bytes of the record at once, so the call keeps what the engine passed even if
    // that memory is reused later. ErrorMsg is measured with strnlen, so a message without a
    // terminator stops at the member's end.
    static TSpiCall Make(const char* name, const void* record, size_t size,
                         const CFTDKorvRspInfoField* info, int requestId, bool last) {
        TSpiCall c = Named(name);
        c.hasRecord = record != nullptr;
        if (record != nullptr) {
            c.record.assign(static_cast<const char*>(record), size);
        }
        c.hasInfo = info != nullptr;
        if (info != nullptr) {
            c.errorId = info->ErrorID;
            c.errorMsg.assign(info->ErrorMsg, strnlen(info->ErrorMsg, sizeof(info->ErrorMsg)));
        }
        c.requestId = requestId;
        c.isLast = last;
        return c;
    }
    // The lock is released before notifying and before onCall runs. This lets onCall itself use
    // Snapshot, Names or WaitFor without blocking on m_mutex.
    void Add(const TSpiCall& c) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            calls.push_back(c);
        }
        m_changed.notify_all();
        if (onCall) {
            onCall(c);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A terminal-information object whose answers the test sets.
class CFakeDeepSupervise : public varno_deep_supervise::CDeepSuperviseUserApi {
public:
    using TDSUserInfo = varno_deep_supervise::TDSUserInfo;

    // Every answer below is chosen by the test. The defaults make each implemented call return 0
    // with empty output, and report collection status '3'.
    int prepareResult = 0;
    int prepareLength = 0;   // bytes of certificate request written, 'A' to 'Z' over and over
    int registerResult = 0;
    std::vector<std::string> registered;
    int localInfoResult = 0;
    std::string localInfo;
    char status = '3';
    int proxyResult = 0;
    std::string lastAppID;
    std::string lastCertIn;

    // Writes min(prepareLength, size) letters but always reports prepareLength as the length. For
    // example, prepareLength 30 and size 64 give "ABC…Z" followed by "ABCD", with length 30.
    // Setting prepareLength above size lets a test report more than the buffer holds.
    int PrepareUserCertificate(TDSUserInfo* info, char* out, int size, int* length) override {
        lastAppID = info->AppID;
        const int n = prepareLength < size ? prepareLength : size;
        for (int i = 0; i < n; i++) {
            out[i] = static_cast<char>('A' + i % 26);
        }
        *length = prepareLength;
        return prepareResult;
    }
    // Keeps every stream passed in, in order, so a test can check how many registrations happened
    // and what each one carried.
    int RegisterRspUserCertificate(const char* stream) override {
        registered.push_back(stream);
        return registerResult;
    }
    int GetUserLocalSystemInfo(char* out, int size, int* length, char* collectStatus) override {
        // Copies at most size bytes of localInfo but reports its full length, as
        // PrepareUserCertificate does.
        const size_t n = localInfo.size() < static_cast<size_t>(size) ? localInfo.size() : size;
        memcpy(out, localInfo.data(), n);
        *length = static_cast<int>(localInfo.size());
        *collectStatus = status;
        return localInfoResult;
    }
    int CheckProxyUserCertificate(TDSUserInfo* info, const char* stream, char* out, int size,
                                  int* length) override {
        lastAppID = info->AppID;
        lastCertIn = stream;
        // snprintf cuts "answer" to fit size, yet the length reported is always 6.
        snprintf(out, static_cast<size_t>(size), "answer");
        *length = 6;
        return proxyResult;
    }

    // The members the engine tests do not drive answer -1, or false; Reserved answers 0.
    int GetOfflineInfo(char*, int, int*, const char*, const char*) override { return -1; }
    int GetLocalSystemInfoWithDefaultKey(char*, int, int*, char*) override { return -1; }
    int EncryptAdditionalInfo(varno_deep_supervise::TDSAdditionalInfo*, char*, int, int*) override {
        return -1;
    }
    int EncryptOfflineInfo(varno_deep_supervise::TDSOfflineInfo*, char*, int, int*) override {
        return -1;
    }
    int SubmitInfoToStream(char*, int, const char*, int) override { return -1; }
    bool CheckAdditionalEncryptedInfo(char*, int*, varno_deep_supervise::TDSKeyInfoSuffix*) override {
        return false;
    }
    int CheckSourceEncryptCertificate(TDSUserInfo*, const char*, char*, int, int*) override {
        return -1;
    }
    int RegisterSourcePubKey(varno_deep_supervise::TDSSourcePubKey*) override { return -1; }
    int Reserved(void*, int, void*, int, int*) override { return 0; }
};

// An engine whose terminal-information object the test may replace, with its certification
// state in view, and whose Release can be begun alone.
class CProbeEngine : public CFtdcUserApiImpl {
public:
    using CFtdcUserApiImpl::CFtdcUserApiImpl;
    using CFtdcUserApiImplBase::BeginRelease;
    // Puts the engine's own object back before the base destructor runs, so the base is left
    // holding what it made rather than the fake the test owns.
    ~CProbeEngine() override {
        if (m_pOriginal != nullptr) {
            m_pDeepSupervise = m_pOriginal;
        }
    }
    // Only the first replacement saves the original, so swapping fakes several times still
    // restores the engine's own object at the end.
    void UseDeepSupervise(varno_deep_supervise::CDeepSuperviseUserApi* fake) {
        if (m_pOriginal == nullptr) {
            m_pOriginal = m_pDeepSupervise;
        }
        m_pDeepSupervise = fake;
    }
    bool Certified() const { return m_bCertified; }
    const std::string& CertStream() const { return m_certStream; }
    std::string AppID() const { return std::string(m_AppID, strnlen(m_AppID, sizeof(m_AppID))); }

private:
    varno_deep_supervise::CDeepSuperviseUserApi* m_pOriginal = nullptr;
};

// A record's wire bytes by the dictionary.
template <class R>
TBytes WireOf(const R& record) {
    const varno_nkt::CFieldDescribe& d = FtdDescribe<R>();
    // The buffer is sized by the dictionary's stream size for R. StructToStream then fills it from
    // the record's members.
    TBytes bytes(d.GetStreamSize());
    d.StructToStream(&record, reinterpret_cast<char*>(bytes.data()), false);
    return bytes;
}
template <class R>
uint16_t FieldIdOf() {
    return FtdDescribe<R>().GetFieldID();
}

// A received package over bytes of its own, as the session hands it to the dispatcher.
class CReceived {
public:
    // m_package reads straight from m_bytes's buffer, so that vector must stay unresized while the
    // package is used. Valid keeps what ValidPackage said at construction.
    explicit CReceived(TBytes bytes) : m_bytes(std::move(bytes)) {
        m_package.AttachData(reinterpret_cast<char*>(m_bytes.data()), static_cast<int>(m_bytes.size()));
        m_valid = m_package.ValidPackage();
    }
    // Encodes the package with EncodeFtdc, passing keepContentLength through, and then proceeds as
    // for raw bytes.
    explicit CReceived(const TFtdcPackage& package, bool keepContentLength = false)
        : CReceived(EncodeFtdc(package, keepContentLength)) {}
    varno_nkt::CFTDCPackage* Get() { return &m_package; }
    int Valid() const { return m_valid; }

private:
    TBytes m_bytes;
    varno_nkt::CFTDCPackage m_package;
    int m_valid = 0;
};

inline TFtdcPackage Package(uint32_t tid, uint8_t chain = wire::kChainLast, uint32_t requestId = 0,
                            uint32_t sequenceNo = 0, uint16_t series = 0) {
    // The defaults describe the last package of its chain, with request id, sequence number and
    // series all 0; tests override only what they check.
    TFtdcPackage p;
    p.header.transactionId = tid;
    p.header.chain = chain;
    p.header.requestId = requestId;
    p.header.sequenceNo = sequenceNo;
    p.header.sequenceSeries = series;
    return p;
}

inline TBytes InfoBytes(int errorId, const std::string& message) {
    CFTDKorvRspInfoField info;
    info.ErrorID = errorId;
    // Copies at most one byte less than ErrorMsg holds, so a longer message is cut before reaching
    // the record's last byte.
    strncpy(info.ErrorMsg, message.c_str(), sizeof(info.ErrorMsg) - 1);
    return WireOf(info);
}

// A whole file as text (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a request or response log, each time stamp checked and cut off.
inline std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    // The stamp "YYYYMMDD HH:MM:SS" is 17 characters. Cutting 17 leaves the comma onward, so
    // "20240105 09:30:00,req" becomes ",req".
    const std::regex stamp("^[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2},");
    while (std::getline(in, line)) {
        // A line without a stamp fails the test but is still kept, so the caller's comparison
        // shows the line's full text.
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        lines.push_back(line.size() > 17 ? line.substr(17) : line);
    }
    return lines;
}

} // namespace korv_test
