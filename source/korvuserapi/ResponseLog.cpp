#include "korvuserapi/ResponseLog.h"

int CResponseLog::Open(const char* path) {
    varno_nkt::CLockGuard guard(m_mutex);
    const int result = CRequestLog::Reopen(m_file, path);
    if (result == 0) {
        m_writeFault.Opened(path);
    }
    return result;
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
