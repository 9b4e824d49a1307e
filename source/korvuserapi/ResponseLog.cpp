#include "korvuserapi/ResponseLog.h"

int CResponseLog::Open(const char* path) {
    varno_nkt::CLockGuard guard(m_mutex);
    return CRequestLog::Reopen(m_file, path);
}

void CResponseLog::Close() {
    varno_nkt::CLockGuard guard(m_mutex);
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
}

void CResponseLog::WriteInfo(const CFTDKorvRspInfoField* info) {
    if (info == nullptr) {
        fputs(",,", m_file);
        return;
    }
    fprintf(m_file, "%d,%.*s,", info->ErrorID,
            static_cast<int>(strnlen(info->ErrorMsg, sizeof(info->ErrorMsg))), info->ErrorMsg);
}
