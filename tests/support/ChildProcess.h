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

// The child runs body and then exits with status 0. In a program linked with the framework's
// objects, the lines the framework queued are written before each of body's stdio writes and
// before the exit, so that both stand in the order they were printed.
TChildResult RunInChild(const std::function<void()>& body);

// Ends a child of RunInChild at once with status, stdio unflushed, once the lines the framework
// queued are written.
[[noreturn]] void ExitChild(int status);

} // namespace korv_test
