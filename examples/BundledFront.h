// Starts the loopback test front that comes with the sources as a child process, for the examples
// to connect to when no front address is given. The front answers every request with ErrorID 0
// and logins with a login answer, and publishes on a topic what it is told to.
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
    // Has the front publish one depth market-data record on the topic; false when it refused.
    bool PublishDepth(int topic, const char* instrument, double lastPrice, double bidPrice,
                      int bidVolume, double askPrice, int askVolume);
    // Closing its standard input ends the front.
    void Stop();

private:
    // One command line to the front and its one reply line ("ok ..." or "error ...").
    std::string Command(const std::string& line);

    pid_t m_pid = -1;
    int m_commandFd = -1;
    int m_replyFd = -1;
    int m_port = 0;
};
