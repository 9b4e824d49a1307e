#include "korvuserapi/UserFlow.h"

#include "event/Fault.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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
    : m_fp(nullptr), m_nCount(0), m_nCommPhaseNo(0), m_pWriteLoop(nullptr) {}

CUserFlow::~CUserFlow() {
    WritePending();
    Close();
}

void CUserFlow::Close() {
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
}

namespace {

// Opens the counter file for reading and writing, creating it only when nothing is there.
FILE* OpenCounterFile(const std::string& name) {
    FILE* fp = mfopen(name.c_str(), "r+b");
    if (fp == nullptr && errno == ENOENT) {
        fp = mfopen(name.c_str(), "w+b");
    }
    return fp;
}

} // namespace

bool CUserFlow::Open(const char* name, const char* flowPath, bool restore) {
    WritePending();
    m_nCount = 0;
    Close();
    m_strFileName = flowPath != nullptr ? flowPath : "";
    m_strFileName += name != nullptr ? name : "";
    m_strFileName += ".con";

    m_fp = OpenCounterFile(m_strFileName);
    if (m_fp == nullptr) {
        // A symbolic link, pipe or device at the name is never written: it gets the line of a
        // file that cannot take the count.
        NKT_RUNTIME_ERROR(IsForeignFileError(errno) ? text::kUserFlowInitFault
                                                    : text::kUserFlowOpenFault);
        return false;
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

ssize_t CUserFlow::WriteLine() {
    if (m_fp == nullptr) {
        return -1;
    }
    char line[kLineMax];
    const int length = FormatLine(line, static_cast<int>(m_nCommPhaseNo.load()),
                                  static_cast<int>(m_nCount.load()));
    return pwrite(fileno(m_fp), line, static_cast<size_t>(length), 0);
}

// Positioned writes and a look at the file, never a store into a mapping of it: another process
// may cut the file at any time, and a store past its end would end this one.
bool CUserFlow::Write() {
    if (m_fp == nullptr) {
        return false;
    }
    struct stat info;
    bool known = fstat(fileno(m_fp), &info) == 0;
    if (known && info.st_nlink == 0) {
        // Removed, or replaced by a rename: the line belongs under the name.
        if (!Reopen()) {
            return false;
        }
        known = fstat(fileno(m_fp), &info) == 0;
    }
    const ssize_t written = WriteLine();
    if (written <= 0) {
        return false;
    }
    // Whatever lies behind the line (a longer line before, or bytes another writer left) goes;
    // a tail that cannot go is never read back, the scan stops at the line's end.
    if (!known || info.st_size > written) {
        int cut = ftruncate(fileno(m_fp), written);
        (void)cut;
    }
    return true;
}

bool CUserFlow::Reopen() {
    FILE* fp = OpenCounterFile(m_strFileName);
    if (fp == nullptr) {
        if (IsForeignFileError(errno)) {
            // Whoever put it there may not have the count written through it; the old file is
            // no longer under the name either.
            Close();
            NKT_RUNTIME_ERROR(text::kUserFlowInitFault);
        }
        return false;
    }
    fclose(m_fp);
    m_fp = fp;
    return true;
}

void CUserFlow::OnTurnEnd() {
    m_pWriteLoop = nullptr;
    Write();
}

void CUserFlow::WritePending() {
    if (m_pWriteLoop != nullptr) {
        m_pWriteLoop->CancelTurnEnd(this);
        OnTurnEnd();
    }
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
    if (m_fp == nullptr) {
        return id;
    }
    // Every count is in the file before the next package is handed on, so a process that ends
    // in the middle of a turn receives again only the package it was in. The look at the file
    // that mends what others did to it costs more, and is made once per turn of the loop.
    CEventDispatcher* loop = CEventDispatcher::GetCurrentLoop();
    if (loop == nullptr) {
        Write();
        return id;
    }
    WriteLine();
    if (m_pWriteLoop == nullptr) {
        m_pWriteLoop = loop;
        loop->RunAtTurnEnd(this);
    }
    return id;
}

} // namespace varno_nkt
