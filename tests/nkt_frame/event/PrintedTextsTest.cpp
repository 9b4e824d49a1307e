/*
 * Checks Printable, which turns outside text into one terminal-safe line. Control bytes become
 * escapes such as \n, \r, \t or \xHH, while backslashes and bytes of 0x80 and above pass
 * unchanged. The std::string form, the C-string form, a null pointer and a length-limited form are
 * all exercised.
 */
#include "event/PrintedTexts.h"

#include <gtest/gtest.h>

#include <string>

using varno_nkt::Printable;

namespace {

TEST(PrintedTexts, OutsideTextKeepsItsLineAndSendsTheTerminalNothing) {
    const struct {
        std::string text;
        std::string shown;
    } rows[] = {
        {"tcp://127.0.0.1:17001", "tcp://127.0.0.1:17001"},
        {"", ""},
        {"a\nRuntimeError:forged", "a\\nRuntimeError:forged"},
        {"\r\t", "\\r\\t"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("\x01\x1f\x7f\x00x", 5), "\\x01\\x1f\\x7f\\x00x"},
        // Backslashes, GBK and UTF-8 bytes pass as they are.
        {"..\\flow\\", "..\\flow\\"},
        {"\xbf\xb4\xb4\xa9 \xe2\x82\xac \x80\x9b\xff",
         "\xbf\xb4\xb4\xa9 \xe2\x82\xac \x80\x9b\xff"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Printable(row.text), row.shown) << row.shown;
        // The C-string form stops at the first NUL, so the row holding a zero byte is checked only
        // through std::string.
        if (row.text.find('\0') == std::string::npos) {
            EXPECT_EQ(Printable(row.text.c_str()), row.shown) << row.shown;
        }
    }
    EXPECT_EQ(Printable(nullptr), "");
    // The length of 1 takes only "a", so the newline after it is never seen.
    EXPECT_EQ(Printable("a\nb", 1), "a");
}

} // namespace
