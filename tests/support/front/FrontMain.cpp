// korv_test_front: the loopback test front as a program of its own. It prints "port N" on its
// reply descriptor once it listens, then runs one command per line of standard input and answers
// each with one line on the reply descriptor. It ends on "quit" or when standard input closes.
//
//   korv_test_front [--reply-fd N] [--port N] [--heartbeat S] [--nodelay FLAGS]
//                   [--max-sessions N] [--trading-day YYYYMMDD] [--withhold] [--silent]
//   korv_test_front --help
#include "support/front/TestFront.h"

#include "event/SelectReactor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Loops because write may take only part of the text. It gives up at the first call returning 0 or
// less, so a reply can be cut short without any sign.
void Reply(int fd, const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Printed as is by --help.
const char kHelp[] =
    "usage: korv_test_front [--reply-fd N] [--port N] [--heartbeat S] [--nodelay FLAGS]\n"
    "                       [--max-sessions N] [--trading-day YYYYMMDD] [--withhold] [--silent]\n"
    "                       [--accept-delay MS]\n"
    "Listens on 127.0.0.1, prints \"port N\", then runs one command per line of standard input\n"
    "and answers each with one line, \"ok ...\" or \"error ...\". Standard output carries the\n"
    "framework's own lines too, some before \"port N\": read up to the line that begins with\n"
    "\"port \", or give --reply-fd N to have \"port N\" and the replies alone on descriptor N.\n"
    "Numbers are decimal, or hexadecimal after 0x. The trading day of the login answers is\n"
    "20240105 unless given.\n"
    "Options:\n"
    "  --port N             listen on that port (default: one the system chooses)\n"
    "  --heartbeat S        as the heartbeat command, from the start\n"
    "  --nodelay FLAGS      1: write after each batch of packages, 2: write each at once\n"
    "  --max-sessions N     keep at most N sessions at once; a connection past them is closed as\n"
    "                       soon as it is accepted (the program sees its connection lost)\n"
    "  --trading-day D      the trading day of the login answers\n"
    "  --withhold, --silent as the commands, from the start\n"
    "  --accept-delay MS    make each accepted connection a session only MS later\n"
    "Limits: it listens with the system's backlog (net.core.somaxconn), so programs that connect\n"
    "at the same moment are all taken at once. Without --max-sessions it keeps as many sessions\n"
    "as it has descriptors for, and raises its own descriptor limit to the hard limit at start;\n"
    "once none is left, new connections wait in the backlog until a session ends.\n"
    "Commands:\n"
    "  publish TOPIC TID COUNT [FIELDID HEX]  publish COUNT packages with one record on a topic;\n"
    "                                         \"ok count=N\": the topic's total so far\n"
    "  error TID ERRORID [TEXT]               answer the requests of a TID (the request's own,\n"
    "                                         0x5010 for a login) with that error;\n"
    "                                         \"error TID 0\" answers them with \"ok\" again\n"
    "  reply TID FIELDID HEX | reply TID clear  add a record to the answers of a TID, in place\n"
    "                                         of the front's own (the login answer, the logout\n"
    "                                         answer, a subscription's instruments); clear:\n"
    "                                         the front's own again\n"
    "  rsptopic TOPIC                         answer on that topic instead of the request's;\n"
    "                                         0 (the default): the request's. On a topic the\n"
    "                                         client receives, answers are numbered among its\n"
    "                                         packages and reach every client of the topic\n"
    "  loginroad apart|dialog                 login answers on series 0, which no client\n"
    "                                         subscribes (the default), or on their dialog topic\n"
    "  withhold on|off                        answer nothing\n"
    "  silent on|off                          send nothing at all\n"
    "  heartbeat S                            sessions accepted from then on end when nothing\n"
    "                                         comes for more than S seconds (at least 4), and\n"
    "                                         ask the client for a heartbeat every (S-1)/3 s;\n"
    "                                         0 (the default): 120 s, nothing asked\n"
    "  raw HEX                                write bytes as they are to every session\n"
    "  close                                  drop every session\n"
    "  stats                                  \"ok sessions=N accepted=N logins=N requests=N\n"
    "                                         answered=N withheld=N seqerrors=N disconnects=N\n"
    "                                         lastreason=R refused=N\": the sessions open now;\n"
    "                                         since the start the sessions accepted, logins,\n"
    "                                         requests read, answered and withheld, requests\n"
    "                                         out of sequence, sessions ended and the reason\n"
    "                                         the latest ended with, and connections closed\n"
    "                                         for --max-sessions\n"
    "  last TID | count TID                   the last request of a TID in hex, or how many\n"
    "  quit                                   end\n"
    "Request TIDs, for error, reply, last and count (an answer's TID is one more):\n"
    "  0x5010 login         0x5012 query login    0x5014 logout         0x5016 password\n"
    "  0x5018 order insert  0x501a order action   0x501c exercise       0x501e exercise action\n"
    "  0x5020 cover         0x5022 quote          0x5024 inquiry        0x5084 order query\n"
    "  0x5086 trade query   0x50a2 account query  0x50a4 position query 0x50c4 subscribe\n"
    "  (the README lists more); 0x5001 and 0x6003 get no answer.\n"
    "Topics: 2 private, 3 public, 5 user, 6 for-quote (trading library); the market-data\n"
    "library's are those it subscribes. A record is its members in hex, one after the other:\n"
    "texts at full width, numbers big-endian. Members left out arrive as zeros, and so does a\n"
    "member cut short. For example:\n"
    "  publish 2 0x5040 1 0x3040 HEX      an order return (OnRtnOrder) on the private topic\n"
    "  publish 100 0x50c8 1 0x30d1 HEX    depth market data (OnRtnDepthMarketData), topic 100\n"
    "  error 0x5010 3 wrong password      logins fail with ErrorID 3, until \"error 0x5010 0\"\n"
    "Topics are kept in memory and numbered from 1 again when the front starts again. Started\n"
    "on the trading day of a client's last login, the front is taken for the same flows: a\n"
    "client that resumes (type 1) gets what lies after its stored count, or, when the front has\n"
    "published less, what it publishes from then on; to continue the flows, publish again what\n"
    "the last front published before the client logs in. Started with another --trading-day,\n"
    "it is a new day: the client gets every topic from its first package.\n";

// Flushes stdout before _exit, because _exit skips stdio buffers and lines already printed there
// would be lost. The reason goes to stderr, and the exit code is 2.
[[noreturn]] void Usage(const char* what) {
    fprintf(stderr, "korv_test_front: %s\n", what);
    fflush(stdout);
    _exit(2);
}

} // namespace

int main(int argc, char** argv) {
    korv_front::TFrontOptions options;
    // Standard output by default, where the framework's own lines mix with "port N" and the
    // replies.
    int replyFd = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument and reads it in base 10 only, unlike the commands, which also
        // take 0x. A trailing non-digit stops with usage, an empty value passes as 0, and the long
        // is narrowed to int.
        auto number = [&]() {
            if (i + 1 >= argc) {
                Usage(("missing value after " + arg).c_str());
            }
            char* end = nullptr;
            long v = strtol(argv[++i], &end, 10);
            if (*end != '\0') {
                Usage(("bad number after " + arg).c_str());
            }
            return static_cast<int>(v);
        };
        // Handled where it appears, so an unknown argument placed before it stops the program
        // first.
        if (arg == "--help" || arg == "-h") {
            fputs(kHelp, stdout);
            fflush(stdout);
            _exit(0);
        }
        if (arg == "--reply-fd") {
            replyFd = number();
        } else if (arg == "--port") {
            options.port = number();
        } else if (arg == "--heartbeat") {
            options.heartbeat = number();
        } else if (arg == "--nodelay") {
            options.noDelayFlags = number();
        } else if (arg == "--max-sessions") {
            options.maxSessions = number();
        } else if (arg == "--trading-day" && i + 1 < argc) {
            options.tradingDay = argv[++i];
        } else if (arg == "--withhold") {
            options.withhold = true;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--accept-delay") {
            options.acceptDelayMs = number();
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }

    // Every session is a descriptor: as many as the system lets this process have.
    rlimit files{};
    // Raises only the soft limit, up to the hard one. A failure of either call is ignored, and the
    // process runs with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Never destroyed: the reactor thread runs until the process ends with _exit.
    auto* reactor = new varno_nkt::CSelectReactor();
    auto* front = new korv_front::CTestFront(reactor, options);
    // Listen registers the acceptor with the reactor before Create runs it. A result of 0 or less
    // means the socket could not be opened.
    int port = front->Listen();
    if (port <= 0) {
        Reply(replyFd, "error cannot listen");
        fflush(stdout);
        _exit(1);
    }
    // Create starts the reactor thread that Stop and Join end below.
    if (!reactor->Create()) {
        Reply(replyFd, "error cannot start the reactor");
        fflush(stdout);
        _exit(1);
    }
    // Written only after both steps succeed, so a reader that sees "port N" can connect at once.
    Reply(replyFd, "port " + std::to_string(port));

    // A line longer than 65535 bytes is read in pieces by fgets, and each piece is run as a
    // command of its own.
    char line[65536];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        // Cuts at the first CR or LF, so input with CRLF endings works the same.
        line[strcspn(line, "\r\n")] = '\0';
        if (strcmp(line, "quit") == 0) {
            break;
        }
        if (line[0] == '\0') {
            continue;
        }
        // Each non-empty line other than "quit" gets exactly one reply line, written after Execute
        // returns.
        Reply(replyFd, front->Execute(line));
    }
    // Sessions and flows are left to the end of the process; only the thread is reaped.
    reactor->Stop(0);
    reactor->Join();
    fflush(stdout);
    // _exit skips destructors and stdio flushing, hence the fflush just above.
    _exit(0);
}
