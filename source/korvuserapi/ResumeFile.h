// The resume record of an engine: TradingDay and DataCenterID of its last successful login, kept
// in "<flowPath><engineName>resume.con" as "version,TradingDay,DataCenterID".
#pragma once

#include "event/EventDispatcher.h"
#include "flow/AnchoredName.h"
#include "korvuserapi/FileFault.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

namespace varno_nkt {

class CResumeFile final : private CTurnEndTask {
public:
    // Days kept before a place is written again: more trading days than a process meets.
    enum { VERSION = 1, TRADING_DAY_LENGTH = 8, DAYS_KEPT = 4096 };

    // Reads the file; a missing, empty or invalid one is rewritten with the defaults. A relative
    // path leads from the working folder of now for the life of the record.
    CResumeFile(const char* flowPath, const char* engineName, const char* suffix);
    // On the thread of the loop that saved, or once it has stopped: a save still due is made.
    ~CResumeFile();
    CResumeFile(const CResumeFile&) = delete;
    CResumeFile& operator=(const CResumeFile&) = delete;

    // Writes the record over the file's line (created when missing), so that the file holds the
    // old line or the new one at every moment; false when the file did not take the new line, in
    // which case it keeps what it held and the record in memory holds. A file that
    // cannot be read or written is told once, until it takes the record again.
    bool Save();
    // A record that its file did not take for a full disk is due: on the thread of
    // the loop that counts packages, each counted package calls this, and the record is saved
    // again at the end of the turn (at once off a loop), until the file takes it, as counts are.
    void SaveIfDue() {
        if (m_bDue) {
            SaveAtTurnEnd();
        }
    }

    // Copies at most 8 characters; a null text empties the TradingDay. One writer at a time.
    void SetTradingDay(const char* tradingDay);
    void SetDataCenterID(int32_t id) { m_nDataCenterID.store(id, std::memory_order_relaxed); }

    // Any thread, while another sets a new day: the text returned never changes while it is the
    // one returned, and is written again only after DAYS_KEPT other days were returned since.
    const char* GetTradingDay() const { return m_pTradingDay.load(std::memory_order_acquire); }
    int32_t GetDataCenterID() const { return m_nDataCenterID.load(std::memory_order_relaxed); }
    int32_t GetVersion() const { return m_nVersion; }
    const std::string& GetPath() const { return m_strPath; }
    // Whether the record was read from the file when it was made.
    bool Loaded() const { return m_bLoaded; }

private:
    // True when the file held exactly version 1, a TradingDay and a DataCenterID.
    bool Load();
    void SaveAtTurnEnd();
    void OnTurnEnd() override;
    void SetDefaults();
    // mfopen of the path; a fault of the file is told, one of its folder is left to the flow
    // path's line.
    FILE* Open(const char* mode);
    void TellOpenFault(int error);

    // Publishes the place that holds the text; a new text takes a new place, or once DAYS_KEPT
    // are taken the one published longest ago.
    void PublishTradingDay(const char* text, size_t length);

    struct TDay {
        char text[TRADING_DAY_LENGTH + 1];
        uint64_t lastPublished;
    };

    std::string m_strPath;
    CAnchoredName m_name;
    int32_t m_nVersion;
    // The file opened but did not take the record.
    bool m_bDue;
    bool m_bLoaded;
    // The loop that saves at its turn end, or null when none is to.
    CEventDispatcher* m_pSaveLoop;
    // Told until a save succeeds again.
    CFileFault m_fault;
    // Readers on other threads keep the pointer they were given: each day seen has a place of
    // its own, written before it is published; a deque never moves what it holds as it grows.
    std::deque<TDay> m_days;
    uint64_t m_nPublished;
    std::atomic<const char*> m_pTradingDay;
    std::atomic<int32_t> m_nDataCenterID;
};

} // namespace varno_nkt
