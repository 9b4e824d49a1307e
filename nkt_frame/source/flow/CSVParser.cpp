/*
 * Reads one line left to right through a cursor: ReadChar keeps the current character and the one
 * after it, and GetNextToken copies one field per call into m_token, unquoting it, then sets the
 * state that decides whether another call yields anything. A line ending in a comma yields a last
 * empty field: "a," gives "a" with STATE_MORE, then "" with STATE_END.
 */
#include "flow/CSVParser.h"

#include "event/EventMonitor.h"

namespace varno_nkt {

namespace {
constexpr char kEmptyLine[] = "";
constexpr char kTooLongReport[] = "CCSVParser::%s, content too long. max support len [%d]";
} // namespace

CCSVParser::CCSVParser(const char* line)
    : m_nState(STATE_MORE),
      m_pLine(line != nullptr ? line : kEmptyLine),
      m_token{},
      m_pPosition(m_pLine),
      m_chCurrent('\0'),
      m_chNext('\0') {
    // Primes m_chCurrent, so the first GetNextToken sees the line's first character; an empty line
    // yields one empty field, then STATE_END.
    ReadChar();
}

// At the end of the line the position stays put, so reading on is harmless.
void CCSVParser::ReadChar() {
    m_chCurrent = *m_pPosition;
    if (AtLineEnd(m_chCurrent)) {
        m_chCurrent = '\0';
        m_chNext = '\0';
        return;
    }
    ++m_pPosition;
    m_chNext = *m_pPosition;
}

const char* CCSVParser::GetNextToken() {
    if (m_nState != STATE_MORE) {
        return nullptr;
    }
    int length = 0;
    bool cut = false;
    if (m_chCurrent == '"') {
        ReadChar();
        for (;;) {
            if (m_chCurrent == '\0') {
                m_nState = STATE_OPEN_QUOTE;
                return nullptr;
            }
            // A pair of quotes inside a quoted field stands for one: "a""b" yields a"b, the second
            // quote being skipped below.
            bool doubled = m_chCurrent == '"' && m_chNext == '"';
            if (m_chCurrent == '"' && !doubled) {
                ReadChar();
                break;
            }
            // Checked only before a further character is stored, so a field of exactly
            // MAX_TOKEN_LENGTH bytes passes and one byte more is cut.
            if (length == MAX_TOKEN_LENGTH) {
                cut = true;
                break;
            }
            m_token[length++] = m_chCurrent;
            ReadChar();
            if (doubled) {
                ReadChar();
            }
        }
    } else {
        while (m_chCurrent != ',' && m_chCurrent != '\0') {
            if (length == MAX_TOKEN_LENGTH) {
                cut = true;
                break;
            }
            m_token[length++] = m_chCurrent;
            ReadChar();
        }
    }
    m_token[length] = '\0';

    if (!cut && m_chCurrent == ',') {
        m_nState = STATE_MORE;
        ReadChar();
    } else if (!cut && m_chCurrent == '\0') {
        m_nState = STATE_END;
    } else {
        // A cut field must not pass for a whole one.
        m_nState = STATE_BAD_FIELD;
        // Reached also when a closing quote is followed by anything but a comma or the line's end;
        // the report is made in either case.
        CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kTooLongReport,
                                         "varno_nkt::CCSVParser::GetNextToken",
                                         static_cast<int>(MAX_TOKEN_LENGTH));
        return nullptr;
    }
    return m_token;
}

} // namespace varno_nkt
