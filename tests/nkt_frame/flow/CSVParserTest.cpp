/*
 * Checks a CSV line splitter. Each GetNextToken call returns the next field, and null once the
 * line ends or on an error. GetState then tells why it stopped: end, open quote, bad field, or
 * more to come. Quoted fields may hold commas and doubled quotes, a CR or LF ends the line, and a
 * field longer than MAX_TOKEN_LENGTH is refused and reported.
 */
#include "flow/CSVParser.h"

#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// Stops at the first null, so on error cases only the fields returned before the error are
// collected.
std::vector<std::string> Tokens(CCSVParser& parser) {
    std::vector<std::string> out;
    while (const char* token = parser.GetNextToken()) {
        out.push_back(token);
    }
    return out;
}

struct CsvCase {
    std::string line;
    std::vector<std::string> tokens;
    int finalState;
};

TEST(CCSVParser, SplitsLines) {
    const std::string longField(CCSVParser::MAX_TOKEN_LENGTH, 'x');
    // A CR inside quotes leaves the quote open; text after a closing quote is a bad field; quotes
    // inside an unquoted field are kept as text; a field of exactly MAX_TOKEN_LENGTH passes, one
    // byte more does not.
    const CsvCase cases[] = {
        {"1,20201119,3", {"1", "20201119", "3"}, CCSVParser::STATE_END},
        {"", {""}, CCSVParser::STATE_END},
        {"a,", {"a", ""}, CCSVParser::STATE_END},
        {",,", {"", "", ""}, CCSVParser::STATE_END},
        {"\"a,b\",c", {"a,b", "c"}, CCSVParser::STATE_END},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}, CCSVParser::STATE_END},
        {"\"\"\"\"", {"\""}, CCSVParser::STATE_END},
        {"\"\",x", {"", "x"}, CCSVParser::STATE_END},
        {"ab\"c\",d", {"ab\"c\"", "d"}, CCSVParser::STATE_END},
        {"1,2\r\n3", {"1", "2"}, CCSVParser::STATE_END},
        {"1,2\n3", {"1", "2"}, CCSVParser::STATE_END},
        {"\r1,2", {""}, CCSVParser::STATE_END},
        {"\"a\r\",b", {}, CCSVParser::STATE_OPEN_QUOTE},
        {"x,\"open", {"x"}, CCSVParser::STATE_OPEN_QUOTE},
        {"\"", {}, CCSVParser::STATE_OPEN_QUOTE},
        {"\"ab\"c,d", {}, CCSVParser::STATE_BAD_FIELD},
        {longField + ",y", {longField, "y"}, CCSVParser::STATE_END},
        {"\"" + longField + "\"", {longField}, CCSVParser::STATE_END},
        {longField + "x", {}, CCSVParser::STATE_BAD_FIELD},
        // A quoted field cut at a comma must not pass for a whole field.
        {"\"" + longField + ",rest\"", {}, CCSVParser::STATE_BAD_FIELD},
    };
    for (const auto& c : cases) {
        CCSVParser parser(c.line.c_str());
        EXPECT_EQ(Tokens(parser), c.tokens) << c.line.substr(0, 40);
        EXPECT_EQ(parser.GetState(), c.finalState) << c.line.substr(0, 40);
        // Once it has returned null, GetNextToken keeps returning null.
        EXPECT_EQ(parser.GetNextToken(), nullptr);
    }
}

TEST(CCSVParser, NullLineReadsAsEmpty) {
    CCSVParser parser(nullptr);
    EXPECT_EQ(Tokens(parser), std::vector<std::string>{""});
}

TEST(CCSVParser, TooLongFieldIsReported) {
    std::string line(CCSVParser::MAX_TOKEN_LENGTH + 1, 'z');
    korv_test::CReportCapture capture;
    CCSVParser parser(line.c_str());
    EXPECT_EQ(parser.GetNextToken(), nullptr);
    EXPECT_EQ(parser.GetState(), CCSVParser::STATE_BAD_FIELD);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // A field one byte over the limit gives a single report line naming the supported length.
    EXPECT_EQ(capture.Lines()[0],
              "nkt_frame 3 CCSVParser::varno_nkt::CCSVParser::GetNextToken, content too long. max "
              "support len [2048]");
}

TEST(CCSVParser, LastTokenSetsEndStateBeforeNull) {
    CCSVParser parser("1,2");
    ASSERT_STREQ(parser.GetNextToken(), "1");
    // After the first of two fields the state is STATE_MORE; returning the last field already sets
    // STATE_END, before any null call.
    EXPECT_EQ(parser.GetState(), CCSVParser::STATE_MORE);
    ASSERT_STREQ(parser.GetNextToken(), "2");
    EXPECT_EQ(parser.GetState(), CCSVParser::STATE_END);
}

} // namespace
