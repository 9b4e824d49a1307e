#include "korvuserapi/UserFlow.h"

#include "event/Fault.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace varno_nkt {

namespace {

// More than any line the flow writes; a longer file is not a counter line anyway.
constexpr int kReadLimit = 63;

// One "%d" as the C library scans it: blanks skipped, a sign, digits. False on no digits or a
// value outside the range, where scanning has no defined result.
bool ScanInt(const char*& p, long low, long high, long* value) {
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        p++;
    }
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long v = strtol(start, &end, 10);
    p = end;
    if (errno == ERANGE || v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

} // namespace

CUserFlow::CUserFlow() : m_fp(nullptr), m_nCount(0), m_nCommPhaseNo(0), m_nFileLength(0) {}

CUserFlow::~CUserFlow() {
    Close();
}

void CUserFlow::Close() {
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
    m_nFileLength = 0;
}

bool CUserFlow::Open(const char* name, const char* flowPath, bool restore) {
    m_nCount = 0;
    Close();
    m_strFileName = flowPath != nullptr ? flowPath : "";
    m_strFileName += name != nullptr ? name : "";
    m_strFileName += ".con";

    m_fp = mfopen(m_strFileName.c_str(), "r+b");
    if (m_fp == nullptr) {
        m_fp = mfopen(m_strFileName.c_str(), "w+b");
    }
    if (m_fp == nullptr) {
        NKT_RUNTIME_ERROR(text::kUserFlowOpenFault);
        return false;
    }
    if (fseek(m_fp, 0, SEEK_END) == 0) {
        m_nFileLength = ftell(m_fp);
    }
    if (restore && Restore()) {
        return true;
    }
    if (!Write()) {
        Close();
        NKT_RUNTIME_ERROR(text::kUserFlowInitFault);
        return false;
    }
    return true;
}

bool CUserFlow::Restore() {
    char line[kReadLimit + 1];
    if (fseek(m_fp, 0, SEEK_SET) != 0) {
        return false;
    }
    size_t n = fread(line, 1, kReadLimit, m_fp);
    line[n] = '\0';
    const char* p = line;
    long phase = 0;
    long count = 0;
    if (!ScanInt(p, 0, UINT16_MAX, &phase) || *p++ != ',' ||
        !ScanInt(p, INT32_MIN, INT32_MAX, &count)) {
        return false;
    }
    m_nCommPhaseNo = static_cast<uint16_t>(phase);
    m_nCount = static_cast<int32_t>(count);
    return true;
}

bool CUserFlow::Write() {
    if (m_fp == nullptr || fseek(m_fp, 0, SEEK_SET) != 0) {
        return false;
    }
    int written = fprintf(m_fp, text::kUserFlowLine, static_cast<int>(m_nCommPhaseNo.load()),
                          static_cast<int>(m_nCount.load()));
    if (written <= 0 || fflush(m_fp) != 0) {
        return false;
    }
    // A longer line before (a bigger count, or a file that held something else) would leave its
    // tail behind the new one.
    if (written >= m_nFileLength || ftruncate(fileno(m_fp), written) == 0) {
        m_nFileLength = written;
    }
    return true;
}

int CUserFlow::GetAddress(int, void**) {
    NKT_RUNTIME_ERROR(text::kUserFlowGetFault);
    StopProcess();
}

int CUserFlow::GetCopy(int, void*, int) {
    NKT_RUNTIME_ERROR(text::kUserFlowGetFault);
    StopProcess();
}

void CUserFlow::SetCommPhaseNo(int16_t commPhaseNo) {
    uint16_t phase = static_cast<uint16_t>(commPhaseNo);
    if (phase == m_nCommPhaseNo) {
        return;
    }
    m_nCommPhaseNo = phase;
    m_nCount = 0;
    Write();
}

bool CUserFlow::Truncate(int count) {
    m_nCount = count;
    return Write();
}

int CUserFlow::Append(const void*, int) {
    int id = m_nCount.load();
    // A count restored from a file may stand at the top of the range.
    m_nCount = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    Write();
    return id;
}

} // namespace varno_nkt
