// The engine's log lines: the time text, and record dumps with the password and certificate
// members written empty.
#pragma once

#include "KorvFtdcRecords.h"
#include "ftdfield/FtdData.h"
#include "korvuserapi/LogFile.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

class CRequestLog {
public:
    enum { TIME_TEXT_SIZE = 32 };

    // Local time of whole seconds as "%Y%m%d %H:%M:%S"; empty when the time cannot be converted.
    static void TimeText(time_t seconds, char (&out)[TIME_TEXT_SIZE]);

    // One request-log line: "time,name,result,[record]\n"; false when the file did not take it
    // whole, or the log is closed.
    template <class T>
    static bool WriteLine(CLogFile& log, time_t now, const char* name, int result,
                          const T& record) {
        FILE* fp = log.BeginLine();
        if (fp == nullptr) {
            return false;
        }
        WriteHead(fp, now, name);
        fprintf(fp, "%d,", result);
        DumpRecord(fp, record);
        return log.EndLine();
    }

    // "time,name," of any log line.
    static void WriteHead(FILE* fp, time_t now, const char* name);

    template <class T>
    static void DumpRecord(FILE* fp, const T& record) {
        FtdDescribe<T>().DumpToFile(&record, nullptr, fp);
    }
    // Secrets never reach a log file: these dump a copy with them cleared.
    static void DumpRecord(FILE* fp, const CFTDKorvReqPasswordUpdateField& record);
    static void DumpRecord(FILE* fp, const CFTDKorvRspPasswordUpdateField& record);
    static void DumpRecord(FILE* fp, const CFTDKorvDSUserCertReqDataField& record);
};
