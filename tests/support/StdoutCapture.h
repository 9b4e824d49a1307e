// Sends what this process writes on standard output to a file while it lives, so that a test can
// read the lines the libraries print from their own threads. (A forked child would not do: it has
// none of the threads that the code under test started before the fork.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace varno_nkt {
// In a program linked with the framework's objects: the lines it queued reach the output first.
// The shared libraries keep theirs to themselves; they write a line to a file at once.
void WaitUntilLinesWritten() __attribute__((weak));
} // namespace varno_nkt

namespace korv_test {

inline void WaitUntilFrameworkLinesWritten() {
    if (&varno_nkt::WaitUntilLinesWritten != nullptr) {
        varno_nkt::WaitUntilLinesWritten();
    }
}

class CStdoutCapture {
public:
    CStdoutCapture() {
        char path[] = "/tmp/korv-stdout-XXXXXX";
        int fd = mkstemp(path);
        m_path = path;
        std::fflush(stdout);
        WaitUntilFrameworkLinesWritten();
        m_saved = dup(1);
        dup2(fd, 1);
        close(fd);
    }
    ~CStdoutCapture() {
        Restore();
        unlink(m_path.c_str());
    }
    CStdoutCapture(const CStdoutCapture&) = delete;
    CStdoutCapture& operator=(const CStdoutCapture&) = delete;

    // What was written so far; the capture goes on.
    std::string Peek() const {
        std::fflush(stdout);
        WaitUntilFrameworkLinesWritten();
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Ends the capture and returns what was written.
    std::string Finish() {
        Restore();
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(stdout);
            WaitUntilFrameworkLinesWritten();
            dup2(m_saved, 1);
            close(m_saved);
            m_saved = -1;
        }
    }
    std::string m_path;
    int m_saved = -1;
};

} // namespace korv_test
