#include "korvuserapi/ResumeFile.h"

#include "flow/CSVParser.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varno_nkt {

namespace {
// The file is read this far and no further.
constexpr size_t kReadLimit = 99;
} // namespace

CResumeFile::CResumeFile(const char* flowPath, const char* engineName, const char* suffix)
    : m_nVersion(VERSION), m_nDaySlot(0), m_nDaySlotsUsed(1), m_pTradingDay(nullptr),
      m_nDataCenterID(0) {
    memset(m_szTradingDays, 0, sizeof(m_szTradingDays));
    m_pTradingDay.store(m_szTradingDays[0], std::memory_order_release);
    m_strPath = flowPath != nullptr ? flowPath : "";
    m_strPath += engineName != nullptr ? engineName : "";
    m_strPath += suffix != nullptr ? suffix : "";
    SetDefaults();
    if (!Load()) {
        SetDefaults();
        Save();
    }
}

void CResumeFile::SetDefaults() {
    m_nVersion = VERSION;
    PublishTradingDay("", 0);
    m_nDataCenterID.store(0, std::memory_order_relaxed);
}

void CResumeFile::SetTradingDay(const char* tradingDay) {
    const size_t length = tradingDay != nullptr ? strnlen(tradingDay, TRADING_DAY_LENGTH) : 0;
    PublishTradingDay(tradingDay, length);
}

void CResumeFile::PublishTradingDay(const char* text, size_t length) {
    // Slot 0 holds the empty day from construction on.
    for (unsigned i = 0; i < m_nDaySlotsUsed; ++i) {
        const char* known = m_szTradingDays[i];
        if (strlen(known) == length && (length == 0 || memcmp(known, text, length) == 0)) {
            m_pTradingDay.store(known, std::memory_order_release);
            return;
        }
    }
    m_nDaySlot = m_nDaySlot + 1 < DAY_SLOTS ? m_nDaySlot + 1 : 1;
    if (m_nDaySlotsUsed < DAY_SLOTS) {
        ++m_nDaySlotsUsed;
    }
    char* slot = m_szTradingDays[m_nDaySlot];
    memset(slot, 0, TRADING_DAY_LENGTH + 1);
    if (length > 0) {
        memcpy(slot, text, length);
    }
    m_pTradingDay.store(slot, std::memory_order_release);
}

bool CResumeFile::Load() {
    FILE* fp = mfopen(m_strPath.c_str(), "rb");
    if (fp == nullptr) {
        return false;
    }
    char buffer[kReadLimit + 1];
    size_t n = fread(buffer, 1, kReadLimit, fp);
    fclose(fp);
    if (n == 0) {
        return false;
    }
    buffer[n] = '\0';

    CCSVParser parser(buffer);
    int tokens = 0;
    int version = 0;
    int dataCenterId = 0;
    char tradingDay[TRADING_DAY_LENGTH + 1] = {};
    for (const char* token = parser.GetNextToken(); token != nullptr;
         token = parser.GetNextToken()) {
        switch (tokens) {
        case 0:
            version = atoi(token);
            break;
        case 1:
            memcpy(tradingDay, token, strnlen(token, TRADING_DAY_LENGTH));
            break;
        case 2:
            dataCenterId = atoi(token);
            break;
        default:
            break;
        }
        tokens++;
    }
    if (tokens != 3 || version != VERSION) {
        return false;
    }
    m_nVersion = version;
    PublishTradingDay(tradingDay, strnlen(tradingDay, TRADING_DAY_LENGTH));
    m_nDataCenterID.store(dataCenterId, std::memory_order_relaxed);
    return true;
}

bool CResumeFile::Save() {
    FILE* fp = mfopen(m_strPath.c_str(), "wb");
    if (fp == nullptr) {
        return false;
    }
    int written = fprintf(fp, text::kResumeLine, m_nVersion, GetTradingDay(), GetDataCenterID());
    bool closed = fclose(fp) == 0;
    return written > 0 && closed;
}

} // namespace varno_nkt
