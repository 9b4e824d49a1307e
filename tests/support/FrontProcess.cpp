/*
 * Runs the test front as a child process and talks to it line by line. Start forks and execs it
 * with one end of a Unix socket pair as its standard input for commands, a pipe on fd 3 for reply
 * lines, and a fresh temporary log file as its standard output; it then reads the first reply line
 * to learn the port. Command writes one line and reads one reply through ReadLine, which keeps any
 * bytes after a line feed in m_pending for the next call. Stat and WaitStat are built on the
 * "stats" command. Stop sends "quit" and closes the command end, then reaps the front, or kills it
 * once the deadline passes.
 */
#include "support/FrontProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef KORV_TEST_FRONT_PATH
// Used when KORV_TEST_FRONT is unset or empty; the build may define it beforehand.
#define KORV_TEST_FRONT_PATH "korv_test_front"
#endif

namespace korv_test {

namespace {

// The fd on which the front writes its replies.
constexpr int kReplyFd = 3;

// Clamped to 0 once the deadline has passed, so poll gets a zero timeout rather than a negative
// one, which would wait forever.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Loops over partial sends and EINTR. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead
// of SIGPIPE. A zero-byte send counts as failure.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CFrontProcess::~CFrontProcess() {
    Stop();
    if (!m_logPath.empty() && getenv("KORV_KEEP_FRONT_LOG") == nullptr) {
        unlink(m_logPath.c_str());
    }
}

std::string CFrontProcess::ExecutablePath() {
    const char* env = getenv("KORV_TEST_FRONT");
    return env != nullptr && *env != '\0' ? env : KORV_TEST_FRONT_PATH;
}

std::string CFrontProcess::Location() const {
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

bool CFrontProcess::Start(const std::vector<std::string>& args, int timeoutMs) {
    // One front per object; otherwise m_pid and both fds would be overwritten.
    if (m_pid > 0) {
        return false;
    }
    // The previous run's log goes now, because m_logPath is replaced below.
    if (!m_logPath.empty()) {
        unlink(m_logPath.c_str());
    }
    char logTemplate[] = "/tmp/korv_test_front_XXXXXX";
    int logFd = mkstemp(logTemplate);
    if (logFd < 0) {
        return false;
    }
    m_logPath = logTemplate;
    // A socket pair for the commands: a write to a front that has died fails instead of raising
    // SIGPIPE in the test.
    int commandPipe[2];
    int replyPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commandPipe) != 0) {
        close(logFd);
        return false;
    }
    if (pipe2(replyPipe, O_CLOEXEC) != 0) {
        close(logFd);
        close(commandPipe[0]);
        close(commandPipe[1]);
        return false;
    }
    std::string path = ExecutablePath();
    // The caller's arguments follow the reply-fd option, e.g. {"--x"} gives "path --reply-fd 3
    // --x".
    std::vector<std::string> all{path, "--reply-fd", std::to_string(kReplyFd)};
    all.insert(all.end(), args.begin(), args.end());
    // argv is built before fork because the child may only make async-signal-safe calls, and
    // allocating is not one.
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // If the parent dies between fork and prctl, no death signal comes; comparing getppid with
    // this pid catches that case and exits with 126.
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(126);
        }
        // The dup2 copies lose CLOEXEC, so fds 0, 1 and 3 survive exec while the originals close.
        dup2(commandPipe[0], 0);
        dup2(logFd, 1);
        dup2(replyPipe[1], kReplyFd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the child's ends; with the reply write end closed here, read sees 0 once
    // the front exits.
    close(logFd);
    close(commandPipe[0]);
    close(replyPipe[1]);
    if (pid < 0) {
        close(commandPipe[1]);
        close(replyPipe[0]);
        return false;
    }
    m_pid = pid;
    m_commandFd = commandPipe[1];
    m_replyFd = replyPipe[0];
    m_pending.clear();

    std::string line;
    // atoi of a non-number gives 0, so a malformed "port" line makes Start return false.
    if (!ReadLine(line, timeoutMs) || line.compare(0, 5, "port ") != 0) {
        Stop(1000);
        return false;
    }
    m_port = static_cast<uint16_t>(atoi(line.c_str() + 5));
    return m_port != 0;
}

bool CFrontProcess::ReadLine(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered are served before the fd is read again.
        size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            return true;
        }
        if (m_replyFd < 0) {
            return false;
        }
        pollfd p{m_replyFd, POLLIN, 0};
        int r = poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        char buf[1024];
        ssize_t n = read(m_replyFd, buf, sizeof buf);
        // 0 means the front closed its reply end.
        if (n <= 0) {
            return false;
        }
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

bool CFrontProcess::Command(const std::string& line, std::string* reply, int timeoutMs) {
    if (m_commandFd < 0 || !WriteAll(m_commandFd, line + "\n")) {
        return false;
    }
    std::string answer;
    if (!ReadLine(answer, timeoutMs)) {
        return false;
    }
    if (reply != nullptr) {
        *reply = answer;
    }
    // reply is filled even for an "error ..." answer.
    return answer.compare(0, 2, "ok") == 0;
}

long CFrontProcess::Stat(const std::string& name) {
    std::string reply;
    if (!Command("stats", &reply)) {
        return -1;
    }
    // The leading space and the "=" pin the whole name: in "ok sessions=2 accepted=3", "
    // accepted=" yields 3.
    std::string key = " " + name + "=";
    size_t at = reply.find(key);
    return at == std::string::npos ? -1 : atol(reply.c_str() + at + key.size());
}

bool CFrontProcess::WaitStat(const std::string& name, long value, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Stat(name) >= value) {
            return true;
        }
        if (MsLeft(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int CFrontProcess::Stop(int timeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    if (m_commandFd >= 0) {
        WriteAll(m_commandFd, "quit\n");
        close(m_commandFd);
        m_commandFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && MsLeft(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int result = -1;
    // Only a normal exit gives a status; a signal death or a timeout returns -1. On timeout the
    // blocking waitpid reaps the killed child so no zombie is left.
    if (done == m_pid && WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    } else if (done == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_replyFd >= 0) {
        close(m_replyFd);
        m_replyFd = -1;
    }
    return result;
}

std::string CFrontProcess::Output() const {
    std::string out;
    if (m_logPath.empty()) {
        return out;
    }
    FILE* f = fopen(m_logPath.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    // Reads the log as it stands now; the front may still be appending to it.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    fclose(f);
    return out;
}

} // namespace korv_test
