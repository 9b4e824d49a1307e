// Starts the loopback test front that comes with the sources as a child process, for the example
// to connect to when no front address is given.
#pragma once

#include <string>
#include <sys/types.h>

class CBundledFront {
public:
    CBundledFront() = default;
    ~CBundledFront() { Stop(); }
    CBundledFront(const CBundledFront&) = delete;
    CBundledFront& operator=(const CBundledFront&) = delete;

    // Starts the front program and waits until it listens; false when it did not.
    bool Start(const std::string& program);
    // "tcp://127.0.0.1:<port>"
    std::string Address() const;
    // Closing its standard input ends the front.
    void Stop();

private:
    pid_t m_pid = -1;
    int m_commandFd = -1;
    int m_port = 0;
};
