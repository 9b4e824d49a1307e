// The response log of one engine: written on the reactor thread line by line, replaced from an
// application thread; a lock keeps a line from going to a file that is being closed.
#pragma once

#include "korvuserapi/RequestLog.h"
#include "event/Mutex.h"

#include <cstdio>
#include <cstring>
#include <ctime>

class CResponseLog {
public:
    // file: the engine's own log file, which this object opens, writes and closes.
    explicit CResponseLog(CLogFile& file) : m_file(file) {}
    CResponseLog(const CResponseLog&) = delete;
    CResponseLog& operator=(const CResponseLog&) = delete;

    // Closes the open log and opens path; 0, or -1 with the log left closed.
    int Open(const char* path);
    void Close();

    // One line "time,name,[ErrorID,ErrorMsg,|,,][record]\n"; withInfo chooses whether the
    // response-information columns are there at all (returns have none).
    template <class T>
    void WriteLine(time_t now, const char* name, bool withInfo, const CFTDKorvRspInfoField* info,
                   const T& record) {
        varno_nkt::CLockGuard guard(m_mutex);
        FILE* fp = m_file.BeginLine();
        if (fp == nullptr) {
            return;
        }
        CRequestLog::WriteHead(fp, now, name);
        if (withInfo) {
            WriteInfo(fp, info);
        }
        CRequestLog::DumpRecord(fp, record);
        m_file.EndLine();
    }

private:
    static void WriteInfo(FILE* fp, const CFTDKorvRspInfoField* info);

    CLogFile& m_file;
    varno_nkt::CMutex m_mutex;
};
