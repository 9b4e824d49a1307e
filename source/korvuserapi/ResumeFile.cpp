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

CResumeFile::CResumeFile(const char* flowPath, const char* engineName, const char* suffix) {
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
    memset(m_szTradingDay, 0, sizeof(m_szTradingDay));
    m_nDataCenterID = 0;
}

void CResumeFile::SetTradingDay(const char* tradingDay) {
    memset(m_szTradingDay, 0, sizeof(m_szTradingDay));
    if (tradingDay != nullptr) {
        memcpy(m_szTradingDay, tradingDay, strnlen(tradingDay, TRADING_DAY_LENGTH));
    }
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
    memcpy(m_szTradingDay, tradingDay, sizeof(m_szTradingDay));
    m_nDataCenterID = dataCenterId;
    return true;
}

bool CResumeFile::Save() {
    FILE* fp = mfopen(m_strPath.c_str(), "wb");
    if (fp == nullptr) {
        return false;
    }
    int written = fprintf(fp, text::kResumeLine, m_nVersion, m_szTradingDay, m_nDataCenterID);
    bool closed = fclose(fp) == 0;
    return written > 0 && closed;
}

} // namespace varno_nkt
