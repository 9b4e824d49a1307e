// Starts the bundled test front for the example and reads the port it listens on.
#include "BundledFront.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads one line from fd within the time; false on end of file or time-out.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    while (true) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

} // namespace

bool CBundledFront::Start(const std::string& program) {
    int command[2];
    int reply[2];
    if (pipe2(command, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(reply, O_CLOEXEC) != 0) {
        close(command[0]);
        close(command[1]);
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // The front's own printed lines would mix with the example's: they go nowhere.
        int devNull = open("/dev/null", O_WRONLY);
        dup2(command[0], 0);
        dup2(devNull, 1);
        if (reply[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(reply[1], 3);
        }
        execl(program.c_str(), program.c_str(), "--reply-fd", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(command[0]);
    close(reply[1]);
    m_commandFd = command[1];
    if (m_pid < 0) {
        close(reply[0]);
        return false;
    }
    std::string line;
    const bool listening = ReadLine(reply[0], line, 10000) && line.compare(0, 5, "port ") == 0;
    close(reply[0]);
    if (listening) {
        m_port = std::atoi(line.c_str() + 5);
    }
    return m_port > 0;
}

std::string CBundledFront::Address() const {
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

void CBundledFront::Stop() {
    if (m_commandFd >= 0) {
        close(m_commandFd);
        m_commandFd = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}
