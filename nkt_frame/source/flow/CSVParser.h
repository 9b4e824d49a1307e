// Splits one line of comma-separated values into its fields, one field per call.
#pragma once

namespace varno_nkt {

class CCSVParser {
public:
    enum {
        MAX_TOKEN_LENGTH = 2048,
    };
    enum {
        STATE_MORE = 1,         // more tokens may follow
        STATE_END = 2,          // the end of the line was reached
        STATE_OPEN_QUOTE = 3,   // a quoted field was not closed
        STATE_BAD_FIELD = 4,    // a field too long, or a closing quote not followed by a comma
    };

    // The line is not copied and must outlive the parser. It ends at its terminating zero, a
    // carriage return or a line feed, whichever comes first. A null line reads as an empty one.
    explicit CCSVParser(const char* line);
    virtual ~CCSVParser() = default;

    // The next field, unquoted, in the parser's own buffer (valid until the next call); null once
    // the line is used up or malformed.
    const char* GetNextToken();

    int GetState() const { return m_nState; }

private:
    void ReadChar();
    bool AtLineEnd(char c) const { return c == '\0' || c == '\r' || c == '\n'; }

    int m_nState;
    const char* m_pLine;
    char m_token[MAX_TOKEN_LENGTH + 1];
    const char* m_pPosition;
    char m_chCurrent;
    char m_chNext;
};

} // namespace varno_nkt
