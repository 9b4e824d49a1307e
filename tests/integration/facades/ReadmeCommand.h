// The README's example commands for the bundled front, as a user copies them from it.
#pragma once

#include <fstream>
#include <string>

namespace korv_test {

// The first command line of the README, an indented line of a code block, that begins with
// start; empty when there is none.
inline std::string ReadmeCommand(const std::string& start) {
    std::ifstream in(KORV_README_PATH);
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (text >= 4 && text != std::string::npos && line.compare(text, start.size(), start) == 0) {
            return line.substr(text);
        }
    }
    return std::string();
}

} // namespace korv_test
