#include "korvuserapi/LogFile.h"

#include "event/PrintedTexts.h"
#include "flow/MFile.h"
#include "korvuserapi/UserApiTexts.h"
#include "platform/WriteSignalGuard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

CLogFile::~CLogFile() {
    Close();
    if (m_pLine != nullptr) {
        fclose(m_pLine);
    }
    free(m_pText);
}

void CLogFile::Close() {
    if (m_nFile >= 0) {
        close(m_nFile);
        m_nFile = -1;
    }
}

int CLogFile::Reopen(const char* path) {
    Close();
    m_bCut = false;
    m_fault.Mended();
    if (m_pLine == nullptr) {
        m_pLine = open_memstream(&m_pText, &m_nLength);
    }
    // Not fopen, which would create the file readable by everyone, follow a link at the name and
    // wait for ever on a pipe there.
    const int fd = path == nullptr || m_pLine == nullptr
                       ? -1
                       : varno_nkt::OpenPlainFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        varno_nkt::PrintLine(korv_text::kOpenLogFailed, varno_nkt::Printable(path).c_str());
        return -1;
    }
    m_nFile = fd;
    m_strPath = path;
    return 0;
}

FILE* CLogFile::BeginLine() {
    if (m_nFile < 0) {
        return nullptr;
    }
    clearerr(m_pLine);
    fseeko(m_pLine, 0, SEEK_SET);
    m_bEndsCut = m_bCut;
    if (m_bEndsCut) {
        fputc('\n', m_pLine);
    }
    return m_pLine;
}

size_t CLogFile::WriteOut(const char* text, size_t length) {
    // A write at the file-size limit raises SIGXFSZ on this thread, an application's one for the
    // request log, whatever other writers of the file or the limit did before it: held back, so
    // that the write is refused as a full disk refuses it.
    const varno_nkt::CWriteSignalGuard guard;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(m_nFile, text + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool CLogFile::EndLine() {
    if (m_nFile < 0) {
        return false;
    }
    fputc('\n', m_pLine);
    bool whole = false;
    if (fflush(m_pLine) == 0 && ferror(m_pLine) == 0) {
        const size_t done = WriteOut(m_pText, m_nLength);
        whole = done == m_nLength;
        // Nothing taken leaves the file's end as it was; the lone line feed of a cut line ends
        // it, the line itself left out whole.
        if (whole || (done == 1 && m_bEndsCut)) {
            m_bCut = false;
        } else if (done > 0) {
            m_bCut = true;
        }
    }
    if (whole) {
        m_fault.Mended();
    } else if (m_fault.FirstTelling()) {
        varno_nkt::PrintLine(korv_text::kOpenLogFailed, varno_nkt::Printable(m_strPath).c_str());
    }
    return whole;
}
