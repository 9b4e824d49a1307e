// Runs a piece of code in a child process and collects what it wrote to standard output and how it
// ended, so tests can observe printed lines and process stops without ending the test runner.
#pragma once

#include <functional>
#include <string>

namespace korv_test {

struct TChildResult {
    std::string out;    // everything the child wrote to fd 1
    int exitCode = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, or 0
};

// The child runs body and then exits with status 0 (after flushing stdout).
TChildResult RunInChild(const std::function<void()>& body);

} // namespace korv_test
