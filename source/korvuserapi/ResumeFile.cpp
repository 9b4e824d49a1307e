#include "korvuserapi/ResumeFile.h"

#include "event/Fault.h"
#include "flow/CSVParser.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"
#include "platform/Descriptor.h"
#include "platform/WriteSignalGuard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno_nkt {

namespace {
// The file is read this far and no further.
constexpr size_t kReadLimit = 99;

// Puts line (ended by its newline) in the place of what the file holds, so that at every moment
// the file reads as the old line or the new one, and a write the file does not take leaves the old
// one: a shorter file is first lengthened with zero bytes (reading stops at them), the line is then
// written in one piece, and only then is what lies behind it cut. In place rather than by a
// rename: the file keeps its permissions, its owner and its other names, and a full disk, which
// would refuse a new file, still takes a line no longer than the block already held.
bool ReplaceLine(int fd, const char* line, size_t length) {
    // A limit lowered after the question below still raises no SIGXFSZ, on any thread.
    const CWriteSignalGuard guard;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return false;
    }
    // A file-size limit would cut the write short, leaving the new line's start on the old one.
    if (FileSizeRoom(fd, 0) < length) {
        errno = EFBIG;
        return false;
    }
    const off_t size = info.st_size;
    const off_t newSize = static_cast<off_t>(length);
    if (size < newSize && ftruncate(fd, newSize) != 0) {
        return false;
    }
    if (pwrite(fd, line, length, 0) != static_cast<ssize_t>(length)) {
        const int error = errno;
        if (size < newSize && ftruncate(fd, size) != 0) {
            // The zero bytes behind the old line are never read.
        }
        errno = error;
        return false;
    }
    if (size > newSize && ftruncate(fd, newSize) != 0) {
        // Reading stops at the line's end: the tail is never taken for part of it.
    }
    return true;
}

} // namespace

CResumeFile::CResumeFile(const char* flowPath, const char* engineName, const char* suffix)
    : m_nVersion(VERSION), m_bDue(false), m_bLoaded(false), m_pSaveLoop(nullptr), m_nPublished(0),
      m_pTradingDay(nullptr), m_nDataCenterID(0) {
    m_strPath = flowPath != nullptr ? flowPath : "";
    m_strPath += engineName != nullptr ? engineName : "";
    m_strPath += suffix != nullptr ? suffix : "";
    m_name.Set(m_strPath.c_str());
    SetDefaults();
    m_bLoaded = Load();
    if (!m_bLoaded) {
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
        TellOpenFault(error);
        errno = error;
    }
    return fp;
}

void CResumeFile::TellOpenFault(int error) {
    // A symbolic link (or a pipe, a device) at the name is neither read nor written, and gets
    // the line of a counter file that cannot take its count; a directory there, or a file
    // without the right to it, that of one that cannot be opened. The record lives in memory.
    // Nothing at the name yet is no fault, and a folder that cannot hold the file is the flow
    // path's, told once when the engine is made.
    if (!m_name.FolderRefused(error)) {
        KORV_TELL_FILE_FAULT(m_fault, IsForeignFileError(error) ? text::kUserFlowInitFault
                                                                : text::kUserFlowOpenFault);
    }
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
    // Read and write, never truncated at the open: the old line stays until the new one is in.
    const int fd = m_name.OpenPlain(O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        const int error = errno;
        TellOpenFault(error);
        // A full disk may refuse the new file itself.
        m_bDue = error == ENOSPC || error == EDQUOT;
        return false;
    }
    char line[kReadLimit + 1];
    const int length = snprintf(line, sizeof line, text::kResumeLine, m_nVersion, GetTradingDay(),
                                GetDataCenterID());
    const bool written = length > 0 && length < static_cast<int>(sizeof line) &&
                         ReplaceLine(fd, line, static_cast<size_t>(length));
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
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
