#include "korvuserapi/RequestLog.h"

#include "event/PrintedTexts.h"
#include "flow/MFile.h"
#include "korvuserapi/UserApiTexts.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FILE* CRequestLog::OpenFile(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    // Not fopen, which would create the file readable by everyone, follow a link at the name and
    // wait for ever on a pipe there.
    const int fd = varno_nkt::OpenPlainFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* fp = fdopen(fd, "ab");
    if (fp == nullptr) {
        close(fd);
    }
    return fp;
}

int CRequestLog::Reopen(FILE*& file, const char* path) {
    if (file != nullptr) {
        fclose(file);
        file = nullptr;
    }
    file = OpenFile(path);
    if (file == nullptr) {
        varno_nkt::PrintLine(korv_text::kOpenLogFailed, varno_nkt::Printable(path).c_str());
        return -1;
    }
    return 0;
}

void CRequestLog::TimeText(time_t seconds, char (&out)[TIME_TEXT_SIZE]) {
    out[0] = '\0';
    struct tm local;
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

bool CRequestLog::EndLine(FILE* fp) {
    fputc('\n', fp);
    const bool whole = fflush(fp) == 0 && ferror(fp) == 0;
    // Cleared, so that the next line tells whether the file takes lines again.
    clearerr(fp);
    return whole;
}

void CLogWriteFault::Opened(const char* path) {
    m_strPath = path;
    m_fault.Mended();
}

void CLogWriteFault::Written(bool whole) {
    if (whole) {
        m_fault.Mended();
    } else if (m_fault.FirstTelling()) {
        varno_nkt::PrintLine(korv_text::kOpenLogFailed, varno_nkt::Printable(m_strPath).c_str());
    }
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
