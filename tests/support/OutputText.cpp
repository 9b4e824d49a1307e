/*
 * Text helpers for comparing test output: masking the digits after each "in line ", counting
 * occurrences of a substring, and picking lines by prefix; each builds a new result and leaves its
 * input unchanged.
 */
#include "support/OutputText.h"

#include <sstream>

namespace korv_test {

std::string MaskLineNumbers(const std::string& text) {
    static const std::string marker = "in line ";
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(marker, pos);
        if (at == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        size_t digits = at + marker.size();
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        out.append(text, pos, digits - pos);
        out += end > digits ? "N" : "";
        pos = end;
    }
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Each search starts one past the last hit, so "aaa" holds "aa" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> LinesStartingWith(const std::string& text,
                                           std::initializer_list<const char*> prefixes) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (const char* prefix : prefixes) {
            // rfind from position 0 can only match at 0, so this is a starts-with test.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

} // namespace korv_test
