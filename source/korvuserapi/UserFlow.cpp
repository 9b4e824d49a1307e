#include "korvuserapi/UserFlow.h"

#include "event/Fault.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Room for "%5d,%10d\n" with any 16-bit phase and 32-bit count.
constexpr int kLineMax = 32;

// value right-aligned in at least width characters, as "%*d" prints it.
char* PutNumber(char* out, long value, int width) {
    char digits[24];
    int n = 0;
    unsigned long rest = value < 0 ? 0ul - static_cast<unsigned long>(value)
                                   : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    for (int i = n; i < width; ++i) {
        *out++ = ' ';
    }
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

// The counter line, text::kUserFlowLine, without the cost of printf on every package.
int FormatLine(char* line, int phase, int count) {
    char* p = PutNumber(line, phase, 5);
    *p++ = ',';
    p = PutNumber(p, count, 10);
    *p++ = '\n';
    return static_cast<int>(p - line);
}

} // namespace

CUserFlow::CUserFlow()
    : m_fp(nullptr),
      m_pMapped(nullptr),
      m_nMappedLength(0),
      m_nCount(0),
      m_nCommPhaseNo(0),
      m_nFileLength(0) {}

CUserFlow::~CUserFlow() {
    Close();
}

void CUserFlow::Close() {
    if (m_pMapped != nullptr) {
        munmap(m_pMapped, m_nMappedLength);
        m_pMapped = nullptr;
        m_nMappedLength = 0;
    }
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
    if (m_fp == nullptr) {
        return false;
    }
    char line[kLineMax];
    int length = FormatLine(line, static_cast<int>(m_nCommPhaseNo.load()),
                            static_cast<int>(m_nCount.load()));
    if (m_pMapped != nullptr && length == m_nFileLength) {
        memcpy(m_pMapped, line, static_cast<size_t>(length));
        return true;
    }
    if (!WriteThroughFile(line, length)) {
        return false;
    }
    if (m_pMapped == nullptr && length == m_nFileLength) {
        MapFile();
    }
    return true;
}

bool CUserFlow::WriteThroughFile(const char* line, int length) {
    if (fseek(m_fp, 0, SEEK_SET) != 0) {
        return false;
    }
    size_t written = fwrite(line, 1, static_cast<size_t>(length), m_fp);
    if (written == 0 || fflush(m_fp) != 0) {
        return false;
    }
    // A longer line before (a bigger count, or a file that held something else) would leave its
    // tail behind the new one.
    long end = static_cast<long>(written);
    if (end >= m_nFileLength || ftruncate(fileno(m_fp), end) == 0) {
        m_nFileLength = end;
    }
    return true;
}

void CUserFlow::MapFile() {
    // Only a file sized to the line, its bytes already written through the file system, is
    // mapped: stores then never reach past its end or need room on the disk.
    struct stat info;
    int fd = fileno(m_fp);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != m_nFileLength) {
        return;
    }
    long page = sysconf(_SC_PAGESIZE);
    size_t length = static_cast<size_t>(page > 0 ? page : 4096);
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return;
    }
    m_pMapped = static_cast<char*>(mapped);
    m_nMappedLength = length;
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
