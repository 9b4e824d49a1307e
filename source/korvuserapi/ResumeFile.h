// The resume record of an engine: TradingDay and DataCenterID of its last successful login, kept
// in "<flowPath><engineName>resume.con" as "version,TradingDay,DataCenterID".
#pragma once

#include <cstdint>
#include <string>

namespace varno_nkt {

class CResumeFile {
public:
    enum { VERSION = 1, TRADING_DAY_LENGTH = 8 };

    // Reads the file; a missing, empty or invalid one is rewritten with the defaults.
    CResumeFile(const char* flowPath, const char* engineName, const char* suffix);

    // Creates or truncates the file and writes the record; false when nothing was written, in
    // which case the file stays as it was (or empty) and the record in memory holds.
    bool Save();

    // Copies at most 8 characters; a null text empties the TradingDay.
    void SetTradingDay(const char* tradingDay);
    void SetDataCenterID(int32_t id) { m_nDataCenterID = id; }

    const char* GetTradingDay() const { return m_szTradingDay; }
    int32_t GetDataCenterID() const { return m_nDataCenterID; }
    int32_t GetVersion() const { return m_nVersion; }
    const std::string& GetPath() const { return m_strPath; }

private:
    // True when the file held exactly version 1, a TradingDay and a DataCenterID.
    bool Load();
    void SetDefaults();

    std::string m_strPath;
    int32_t m_nVersion;
    char m_szTradingDay[TRADING_DAY_LENGTH + 1];
    int32_t m_nDataCenterID;
};

} // namespace varno_nkt
