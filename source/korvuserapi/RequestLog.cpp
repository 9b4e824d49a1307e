/*
 * Writes the parts of log lines: the local time text, the "time,name," head, and record dumps
 * where password and certificate data are zeroed in a private copy first, so the caller's record
 * keeps its values.
 */
#include "korvuserapi/RequestLog.h"

#include "event/PrintedTexts.h"
#include "flow/MFile.h"
#include "korvuserapi/UserApiTexts.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void CRequestLog::TimeText(time_t seconds, char (&out)[TIME_TEXT_SIZE]) {
    out[0] = '\0';
    struct tm local;
    // Because out is a reference to the array, sizeof(out) is its 32 bytes. A failed localtime_r
    // leaves the text empty, and a strftime that returns 0 leaves unspecified contents, so they
    // are emptied again.
    if (localtime_r(&seconds, &local) != nullptr &&
        strftime(out, sizeof(out), korv_text::kLogTimeFormat, &local) == 0) {
        out[0] = '\0';
    }
}

void CRequestLog::WriteHead(FILE* fp, time_t now, const char* name) {
    char time[TIME_TEXT_SIZE];
    TimeText(now, time);
    fprintf(fp, "%s,%s,", time, name);
}

void CRequestLog::DumpRecord(FILE* fp, const CFTDKorvReqPasswordUpdateField& record) {
    CFTDKorvReqPasswordUpdateField copy = record;
    memset(copy.OldPassword, 0, sizeof(copy.OldPassword));
    memset(copy.NewPassword, 0, sizeof(copy.NewPassword));
    FtdDescribe<CFTDKorvReqPasswordUpdateField>().DumpToFile(&copy, nullptr, fp);
}

void CRequestLog::DumpRecord(FILE* fp, const CFTDKorvRspPasswordUpdateField& record) {
    CFTDKorvRspPasswordUpdateField copy = record;
    memset(copy.OldPassword, 0, sizeof(copy.OldPassword));
    memset(copy.NewPassword, 0, sizeof(copy.NewPassword));
    FtdDescribe<CFTDKorvRspPasswordUpdateField>().DumpToFile(&copy, nullptr, fp);
}

void CRequestLog::DumpRecord(FILE* fp, const CFTDKorvDSUserCertReqDataField& record) {
    CFTDKorvDSUserCertReqDataField copy = record;
    memset(copy.UserCertReqData, 0, sizeof(copy.UserCertReqData));
    FtdDescribe<CFTDKorvDSUserCertReqDataField>().DumpToFile(&copy, nullptr, fp);
}
