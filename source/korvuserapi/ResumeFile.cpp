#include "korvuserapi/ResumeFile.h"

#include "event/Fault.h"
#include "flow/CSVParser.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace varno_nkt {

namespace {
// The file is read this far and no further.
constexpr size_t kReadLimit = 99;

} // namespace

CResumeFile::CResumeFile(const char* flowPath, const char* engineName, const char* suffix)
    : m_nVersion(VERSION), m_bDue(false), m_pSaveLoop(nullptr), m_nPublished(0),
      m_pTradingDay(nullptr), m_nDataCenterID(0) {
    m_strPath = flowPath != nullptr ? flowPath : "";
    m_strPath += engineName != nullptr ? engineName : "";
    m_strPath += suffix != nullptr ? suffix : "";
    m_name.Set(m_strPath.c_str());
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
    ++m_nPublished;
    TDay* oldest = nullptr;
    for (TDay& day : m_days) {
        if (strlen(day.text) == length && (length == 0 || memcmp(day.text, text, length) == 0)) {
            day.lastPublished = m_nPublished;
            m_pTradingDay.store(day.text, std::memory_order_release);
            return;
        }
        if (oldest == nullptr || day.lastPublished < oldest->lastPublished) {
            oldest = &day;
        }
    }
    // The day published now was stamped last, so it is never the oldest of several.
    TDay* place = oldest;
    if (m_days.size() < DAYS_KEPT) {
        m_days.emplace_back();
        place = &m_days.back();
    }
    memset(place->text, 0, sizeof place->text);
    if (length > 0) {
        memcpy(place->text, text, length);
    }
    place->lastPublished = m_nPublished;
    m_pTradingDay.store(place->text, std::memory_order_release);
}

CResumeFile::~CResumeFile() {
    if (m_pSaveLoop != nullptr) {
        m_pSaveLoop->CancelTurnEnd(this);
        OnTurnEnd();
    }
}

void CResumeFile::SaveAtTurnEnd() {
    if (m_pSaveLoop != nullptr) {
        return;
    }
    CEventDispatcher* loop = CEventDispatcher::GetCurrentLoop();
    if (loop == nullptr) {
        Save();
        return;
    }
    m_pSaveLoop = loop;
    loop->RunAtTurnEnd(this);
}

void CResumeFile::OnTurnEnd() {
    m_pSaveLoop = nullptr;
    if (m_bDue) {
        Save();
    }
}

FILE* CResumeFile::Open(const char* mode) {
    FILE* fp = m_name.Open(mode);
    if (fp == nullptr) {
        const int error = errno;
        // A symbolic link (or a pipe, a device) at the name is neither read nor written, and gets
        // the line of a counter file that cannot take its count; a directory there, or a file
        // without the right to it, that of one that cannot be opened. The record lives in memory.
        // Nothing at the name yet is no fault, and a folder that cannot hold the file is the flow
        // path's, told once when the engine is made.
        if (!m_name.FolderRefused(error)) {
            KORV_TELL_FILE_FAULT(m_fault, IsForeignFileError(error) ? text::kUserFlowInitFault
                                                                    : text::kUserFlowOpenFault);
        }
        errno = error;
    }
    return fp;
}

bool CResumeFile::Load() {
    FILE* fp = Open("rb");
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
    FILE* fp = Open("wb");
    if (fp == nullptr) {
        // A full disk may refuse the new file itself.
        m_bDue = errno == ENOSPC || errno == EDQUOT;
        return false;
    }
    int written = fprintf(fp, text::kResumeLine, m_nVersion, GetTradingDay(), GetDataCenterID());
    bool closed = fclose(fp) == 0;
    if (written <= 0 || !closed) {
        // A full disk, or a file that takes no more bytes: tried again as packages are counted.
        m_bDue = true;
        KORV_TELL_FILE_FAULT(m_fault, text::kUserFlowInitFault);
        return false;
    }
    m_bDue = false;
    m_fault.Mended();
    return true;
}

} // namespace varno_nkt
