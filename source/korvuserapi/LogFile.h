// A log file that takes each line whole or knows that it did not: the line is made in memory and
// handed to the file in one write, so that a line a full disk cut is ended by a line feed before
// the next line, and never has another glued to it.
#pragma once

#include "korvuserapi/FileFault.h"

#include <cstddef>
#include <cstdio>
#include <string>

class CLogFile {
public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Closes the open file and opens path, as it is, for appending; a new file is readable by its
    // owner only. 0, or -1 with the log's line printed and the log left closed, when it cannot be
    // opened or is no plain file (a link, a pipe, a folder there).
    int Reopen(const char* path);
    void Close();
    bool IsOpen() const { return m_nFile >= 0; }

    // The stream the text of the next line goes to, empty; null while the log is closed.
    FILE* BeginLine();
    // Ends the line begun and hands it to the file. False when the file did not take it whole (a
    // full disk): that is told once, with the log's line, until a line goes out whole again.
    bool EndLine();

private:
    // As much of the line as the file takes; what it took.
    size_t WriteOut(const char* text, size_t length);

    int m_nFile = -1;
    // The line in memory, and its text and length as of the last flush.
    FILE* m_pLine = nullptr;
    char* m_pText = nullptr;
    size_t m_nLength = 0;
    // The file ends inside a line: the next begins with a line feed.
    bool m_bCut = false;
    // A line feed heads the line begun.
    bool m_bEndsCut = false;
    std::string m_strPath;
    varno_nkt::CFileFault m_fault;
};
