/*
 * Opens and closes the response log under the same lock that WriteLine takes, and prints the
 * response-information columns.
 */
#include "korvuserapi/ResponseLog.h"

int CResponseLog::Open(const char* path) {
    varno_nkt::CLockGuard guard(m_mutex);
    return m_file.Reopen(path);
}

void CResponseLog::Close() {
    varno_nkt::CLockGuard guard(m_mutex);
    m_file.Close();
}

void CResponseLog::WriteInfo(FILE* fp, const CFTDKorvRspInfoField* info) {
    // A null info still gives two empty columns. ErrorMsg stops at its array size, whether or not
    // it is terminated.
    if (info == nullptr) {
        fputs(",,", fp);
        return;
    }
    fprintf(fp, "%d,%.*s,", info->ErrorID,
            static_cast<int>(strnlen(info->ErrorMsg, sizeof(info->ErrorMsg))), info->ErrorMsg);
}
