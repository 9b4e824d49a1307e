// Runs the loopback test front (korv_test_front) as a child process, so that its statics, threads
// and printed lines never mix with those of the code under test. The front listens on 127.0.0.1
// at a port of the system's choice, reads one command per line on its standard input and answers
// each with one line ("ok ..." or "error ...") on a reply pipe; its standard output goes to a log
// file. The front ends when its standard input closes, so it never outlives the test.
//
// Commands (see tests/support/front/TestFront.cpp for the details):
//   stats                       -> "ok sessions=S accepted=A logins=L requests=R answered=W"
//   withhold on|off             stop (or resume) answering requests
//   silent on|off               nothing more reaches the wire (heartbeats included)
//   close                       disconnect every session
//   raw <hex>                   write these bytes on every session's socket as they are
//   publish <topic> <tid> <count> [<fieldid> <hex>]
//                               append packages to a published topic flow
//   heartbeat <seconds>         heartbeat timeout of sessions accepted from now on
//   error <tid> <errorid> [msg] answer requests of this TID with that error
//   rsptopic <topic>            series of the answers: 0 (default) the request's own, but
//                               login answers go as loginroad says
//   loginroad apart|dialog      login answers, and the notice of where each resumed topic
//                               stands, on series 0, which no client subscribes (default); or
//                               login answers on their own dialog topic
//   reply <tid> <fieldid> <hex> | reply <tid> clear
//                               answer requests of this TID with these records after the info
//   last <tid>                  -> "ok <hex>": the last request package of this TID, header on
//   count <tid>                 -> "ok count=N": requests of this TID received so far
//   quit
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korv_test {

class CFrontProcess {
public:
    CFrontProcess() = default;
    ~CFrontProcess();
    CFrontProcess(const CFrontProcess&) = delete;
    CFrontProcess& operator=(const CFrontProcess&) = delete;

    // Starts the front with these extra command-line arguments and waits for its port.
    bool Start(const std::vector<std::string>& args = {}, int timeoutMs = 10000);
    uint16_t Port() const { return m_port; }
    // "tcp://127.0.0.1:<port>"
    std::string Location() const;
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Sends one command and returns its reply line without the line feed; false when the front
    // gave no reply within the time or the reply does not begin with "ok".
    bool Command(const std::string& line, std::string* reply = nullptr, int timeoutMs = 5000);
    // One number of the stats line ("sessions", "logins", ...), -1 when unavailable.
    long Stat(const std::string& name);
    // Polls the stats until the number reaches at least value; false when it did not in time.
    bool WaitStat(const std::string& name, long value, int timeoutMs = 5000);

    // Asks the front to quit and reaps it (killing it when it does not end within the time).
    // Returns its exit status, or -1 when it had to be killed or was not running.
    int Stop(int timeoutMs = 5000);
    // What the front printed on its standard output so far.
    std::string Output() const;

    // Path of the front executable: $KORV_TEST_FRONT, else the one of this build.
    static std::string ExecutablePath();

private:
    bool ReadLine(std::string& line, int timeoutMs);

    pid_t m_pid = -1;
    int m_commandFd = -1;
    int m_replyFd = -1;
    uint16_t m_port = 0;
    std::string m_logPath;
    std::string m_pending;
};

} // namespace korv_test
