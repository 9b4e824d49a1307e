// The engine's log lines: files opened for the owner alone, the time text, and record dumps
// with the password and certificate members written empty.
#pragma once

#include "KorvFtdcRecords.h"
#include "ftdfield/FtdData.h"
#include "korvuserapi/FileFault.h"

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

class CRequestLog {
public:
    enum { TIME_TEXT_SIZE = 32 };

    // Opens path, as it is, for appending in binary mode; a new file is readable by its owner
    // only. Null when it cannot be opened or is no plain file (a link, a pipe, a folder there).
    static FILE* OpenFile(const char* path);
    // Closes file when open and opens path in its place; 0, or -1 with its line printed and the
    // log left closed.
    static int Reopen(FILE*& file, const char* path);
    // Local time of whole seconds as "%Y%m%d %H:%M:%S"; empty when the time cannot be converted.
    static void TimeText(time_t seconds, char (&out)[TIME_TEXT_SIZE]);

    // One request-log line: "time,name,result,[record]\n", flushed; false when the file did not
    // take it whole.
    template <class T>
    static bool WriteLine(FILE* fp, time_t now, const char* name, int result, const T& record) {
        WriteHead(fp, now, name);
        fprintf(fp, "%d,", result);
        DumpRecord(fp, record);
        return EndLine(fp);
    }

    // "time,name," of any log line.
    static void WriteHead(FILE* fp, time_t now, const char* name);
    // Ends and flushes the line; false when some of it did not reach the file (a full disk).
    static bool EndLine(FILE* fp);

    template <class T>
    static void DumpRecord(FILE* fp, const T& record) {
        FtdDescribe<T>().DumpToFile(&record, nullptr, fp);
    }
    // Secrets never reach a log file: these dump a copy with them cleared.
    static void DumpRecord(FILE* fp, const CFTDKorvReqPasswordUpdateField& record);
    static void DumpRecord(FILE* fp, const CFTDKorvRspPasswordUpdateField& record);
    static void DumpRecord(FILE* fp, const CFTDKorvDSUserCertReqDataField& record);
};

// What a log tells of lines its file does not take: the log's line for the file, once, until a
// line goes out whole again. Used by the log's one writer at a time.
class CLogWriteFault {
public:
    void Opened(const char* path);
    void Written(bool whole);

private:
    std::string m_strPath;
    varno_nkt::CFileFault m_fault;
};
