#include "korvuserapi/UserFlow.h"

#include "event/Fault.h"
#include "flow/MFile.h"
#include "korvuserapi/UserFlowTexts.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/KeptFileSizeLimit.h"
#include "platform/WriteSignalGuard.h"

#include <algorithm>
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

constexpr int kLookTimer = 1;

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
    : m_fp(nullptr), m_nCount(0), m_nCommPhaseNo(0), m_pMendLoop(nullptr), m_szLine(),
      m_nLineLength(0), m_bBehind(false), m_nLastLook(0), m_nDevice(0), m_nInode(0) {}

CUserFlow::~CUserFlow() {
    m_pLookTimer.reset();
    if (m_pMendLoop != nullptr) {
        m_pMendLoop->CancelTurnEnd(this);
        m_pMendLoop = nullptr;
    }
    // Whatever the last look found, a file replaced since must not keep a line of another's for
    // the next start.
    Mend();
    Close();
}

void CUserFlow::LookOnLoop(CReactor* reactor) {
    if (m_pLookTimer != nullptr || reactor == nullptr || m_fp == nullptr) {
        return;
    }
    m_pLookTimer.reset(new CLookTimer(reactor, this));
    m_pLookTimer->SetTimer(kLookTimer, static_cast<int>(kNameLookInterval));
}

void CUserFlow::OnLookTimer() {
    if (m_fp == nullptr) {
        // Counted in memory from now on: nothing to look after.
        m_pLookTimer->KillTimer(kLookTimer);
        return;
    }
    if (m_bBehind || CClock::MonotonicMilliseconds() - m_nLastLook >= kNameLookInterval / 2) {
        Mend();
    }
}

void CUserFlow::Close() {
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
}

namespace {

// Opens the counter file for reading and writing, creating it only when nothing is there.
FILE* OpenCounterFile(const CAnchoredName& name) {
    FILE* fp = name.Open("r+b");
    if (fp == nullptr && errno == ENOENT) {
        fp = name.Open("w+b");
    }
    return fp;
}

// The file is there but takes no writes (a read-only file system, or no right to write it): it
// may still be read.
bool WriteRefused(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// A symbolic link, pipe or device at the name gets the line of a file that cannot take the count;
// anything else that stops the open (a directory, no right to write) the line of one that cannot
// be opened.
const char* OpenFaultOf(int error) {
    return IsForeignFileError(error) ? text::kUserFlowInitFault : text::kUserFlowOpenFault;
}

} // namespace

bool CUserFlow::Open(const char* name, const char* flowPath, bool restore) {
    MendNowIfDue();
    m_nCount = 0;
    Close();
    m_nLineLength = 0;
    m_bBehind = false;
    m_fault.Mended();
    m_strFileName = flowPath != nullptr ? flowPath : "";
    m_strFileName += name != nullptr ? name : "";
    m_strFileName += ".con";

    if (!m_name.Set(m_strFileName.c_str())) {
        KORV_TELL_FILE_FAULT(m_fault, text::kUserFlowOpenFault);
        return false;
    }
    m_fp = OpenCounterFile(m_name);
    if (m_fp == nullptr) {
        const int error = errno;
        // A folder that cannot hold the file is the flow path's fault, told once when the engine
        // is made.
        if (!m_name.FolderRefused(error)) {
            KORV_TELL_FILE_FAULT(m_fault, OpenFaultOf(error));
        }
        // What can be read is read: the count goes on from there, in memory only. Opened by the
        // same rules, so a link or pipe at the name is never read either.
        if (restore && WriteRefused(error)) {
            if (FILE* fp = m_name.Open("rb")) {
                Restore(fp);
                fclose(fp);
            }
        }
        return false;
    }
    NoteOpenFile();
    if (restore && Restore(m_fp)) {
        return true;
    }
    // A line the file does not take yet stays due: the next count or turn end writes it.
    return WriteCountAndMend();
}

void CUserFlow::NoteOpenFile() {
    struct stat info;
    if (fstat(fileno(m_fp), &info) != 0) {
        // No file has inode 0: the mending step opens the name again.
        info.st_dev = 0;
        info.st_ino = 0;
    }
    m_nDevice = info.st_dev;
    m_nInode = info.st_ino;
}

bool CUserFlow::Restore(FILE* fp) {
    char line[kReadLimit + 1];
    if (fseek(fp, 0, SEEK_SET) != 0) {
        return false;
    }
    size_t n = fread(line, 1, kReadLimit, fp);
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

bool CUserFlow::WriteCount() {
    if (m_fp == nullptr) {
        return false;
    }
    char line[kLineMax];
    const int length = FormatLine(line, static_cast<int>(m_nCommPhaseNo.load()),
                                  static_cast<int>(m_nCount.load()));
    // A line the file-size limit would cut is refused whole, as a full disk refuses it.
    const int fd = fileno(m_fp);
    if (!CKeptFileSizeLimit::Takes(fd, 0, static_cast<size_t>(length)) ||
        !WriteLine(fd, line, length)) {
        // A full disk, or a file that takes no more bytes: the count is not lost from memory, and
        // the next write or the mending step puts it in the file once it takes it again.
        m_bBehind = true;
        KORV_TELL_FILE_FAULT(m_fault, text::kUserFlowInitFault);
        return false;
    }
    memcpy(m_szLine, line, static_cast<size_t>(length));
    m_nLineLength = length;
    return true;
}

bool CUserFlow::WriteLine(int fd, const char* line, int length) {
    ssize_t written = 0;
    {
        // A limit lowered since it was read raises SIGXFSZ at the write.
        const CWriteSignalGuard guard;
        written = pwrite(fd, line, static_cast<size_t>(length), 0);
    }
    if (written == length) {
        return true;
    }
    if (written < 0 && errno != EFBIG) {
        return false;
    }
    // Cut short by such a limit: what the cut left of the old line is put back, when this flow
    // wrote it, so that the file reads as the old line again.
    if (written > 0 && m_nLineLength > 0) {
        const size_t back = static_cast<size_t>(std::min<ssize_t>(written, m_nLineLength));
        const ssize_t put = pwrite(fd, m_szLine, back, 0);
        (void)put;
    }
    CKeptFileSizeLimit::Met();
    return false;
}

// Positioned writes and a look at the file, never a store into a mapping of it: another process
// may cut the file at any time, and a store past its end would end this one. A file whose line
// another writer overwrote by as many bytes looks unchanged: the next count writes it again.
bool CUserFlow::Mend() {
    if (m_fp == nullptr) {
        return false;
    }
    // The name, not the open file, is looked at: the file may have been removed, replaced by a
    // rename, or carried off with its folder, and still look whole through its descriptor. The
    // open file's inode cannot be taken by another file while it is held.
    m_nLastLook = CClock::MonotonicMilliseconds();
    struct stat info;
    const bool underName = m_name.Look(&info) == 0 && info.st_ino == m_nInode &&
                           info.st_dev == m_nDevice;
    bool known = underName;
    bool write = m_bBehind;
    if (!underName) {
        // The line belongs under the name.
        if (!ReopenName()) {
            return false;
        }
        known = fstat(fileno(m_fp), &info) == 0;
        write = true;
    }
    const bool sameLength = known && info.st_size == m_nLineLength;
    if ((write || !sameLength) && !WriteCount()) {
        return false;
    }
    // Whatever lies behind the line (a longer line before, or bytes another writer left) goes;
    // a tail that cannot go is never read back, the scan stops at the line's end.
    if (!known || info.st_size > m_nLineLength) {
        int cut = ftruncate(fileno(m_fp), m_nLineLength);
        (void)cut;
    }
    m_bBehind = false;
    m_fault.Mended();
    return true;
}

bool CUserFlow::WriteCountAndMend() {
    WriteCount();
    return Mend();
}

bool CUserFlow::ReopenName() {
    FILE* fp = OpenCounterFile(m_name);
    if (fp == nullptr) {
        const int error = errno;
        if (IsForeignFileError(error)) {
            // Whoever put it there may not have the count written through it; the old file is
            // no longer under the name either.
            Close();
        }
        m_bBehind = true;
        KORV_TELL_FILE_FAULT(m_fault, OpenFaultOf(error));
        return false;
    }
    fclose(m_fp);
    m_fp = fp;
    // Nothing is known of what the file found under the name holds.
    m_nLineLength = 0;
    NoteOpenFile();
    return true;
}

void CUserFlow::OnTurnEnd() {
    m_pMendLoop = nullptr;
    if (m_bBehind || CClock::MonotonicMilliseconds() - m_nLastLook >= kNameLookInterval) {
        Mend();
    }
}

void CUserFlow::MendNowIfDue() {
    if (m_pMendLoop != nullptr) {
        m_pMendLoop->CancelTurnEnd(this);
        OnTurnEnd();
    } else if (m_bBehind) {
        Mend();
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
    WriteCountAndMend();
}

bool CUserFlow::Truncate(int count) {
    m_nCount = count;
    return WriteCountAndMend();
}

int CUserFlow::Append(const void*, int) {
    int id = m_nCount.load();
    // A count restored from a file may stand at the top of the range.
    m_nCount = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    if (m_fp == nullptr) {
        return id;
    }
    // Every count is in the file before the next package is handed on, so a process that ends
    // in the middle of a turn receives again only the package it was in. The look at the name
    // that mends what others did to the file costs more than the write: it is made at a turn's
    // end, and only once a second has passed since the last.
    CEventDispatcher* loop = CEventDispatcher::GetCurrentLoop();
    if (loop == nullptr) {
        WriteCountAndMend();
        return id;
    }
    WriteCount();
    if (m_pMendLoop == nullptr) {
        m_pMendLoop = loop;
        loop->RunAtTurnEnd(this);
    }
    return id;
}

} // namespace varno_nkt
