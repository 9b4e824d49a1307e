#include "support/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace varno_nkt {
// Linked in from the framework's objects; the shared libraries keep theirs to themselves.
void WaitUntilLinesWritten() __attribute__((weak));
} // namespace varno_nkt

namespace korv_test {

namespace {

void WaitForFrameworkLines() {
    if (&varno_nkt::WaitUntilLinesWritten != nullptr) {
        varno_nkt::WaitUntilLinesWritten();
    }
}

// What body prints with stdio goes out at once, after the lines the framework queued before:
// the two stand in the order they were printed, as when both went through one stdio buffer.
ssize_t WriteAfterFrameworkLines(void*, const char* data, size_t size) {
    WaitForFrameworkLines();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(1, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void OrderStdioAfterFrameworkLines() {
    cookie_io_functions_t io = {nullptr, WriteAfterFrameworkLines, nullptr, nullptr};
    FILE* ordered = fopencookie(nullptr, "w", io);
    if (ordered != nullptr && setvbuf(ordered, nullptr, _IONBF, 0) == 0) {
        stdout = ordered;
    }
}

} // namespace

void ExitChild(int status) {
    WaitForFrameworkLines();
    _exit(status);
}

TChildResult RunInChild(const std::function<void()>& body) {
    TChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        return result;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        OrderStdioAfterFrameworkLines();
        body();
        WaitForFrameworkLines();
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace korv_test
