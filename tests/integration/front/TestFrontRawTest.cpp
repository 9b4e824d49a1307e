// The test front seen from a raw peer: every byte it sends is read by the independent decoder.
#include "support/FrontProcess.h"
#include "support/RawPeer.h"
#include "support/WireRecords.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace korv_test;

namespace {

constexpr int kWait = 5000;

struct FrontRaw : ::testing::Test {
    void StartFront(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(front.Start(args)) << front.Output();
        peer = CRawPeer::Connect(front.Port());
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(front.WaitStat("accepted", 1));
    }
    void TearDown() override {
        if (HasFailure()) {
            fprintf(stderr, "front output:\n%s\n", front.Output().c_str());
        }
    }
    // The next package of the given series, skipping others; false when none comes in time.
    bool ReadOn(uint16_t series, TFtdcPackage& p, int timeoutMs = kWait) {
        while (peer->ReadPackage(p, timeoutMs)) {
            if (p.header.sequenceSeries == series) {
                return true;
            }
        }
        return false;
    }

    CFrontProcess front;
    std::unique_ptr<CRawPeer> peer;
};

// --help lists the commands and ends at once with status 0, listening on nothing.
TEST(FrontHelp, ListsItsCommandsAndExitsZero) {
    const std::string command = CFrontProcess::ExecutablePath() + " --help";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* verb : {"publish TOPIC TID COUNT", "error TID", "reply TID", "withhold",
                             "loginroad apart|dialog", "silent", "close", "stats", "quit"}) {
        EXPECT_NE(out.find(verb), std::string::npos) << verb << "\n" << out;
    }
    EXPECT_EQ(out.find("\nport "), std::string::npos) << out;
    // The TIDs that error, count and last take for orders and queries, not only the login's.
    for (const char* tids : {"0x5018 order insert", "0x5084 order query", "TID is one more"}) {
        EXPECT_NE(out.find(tids), std::string::npos) << tids << "\n" << out;
    }
}

// What the front's --help prints.
std::string HelpText() {
    std::string help;
    FILE* pipe = popen((CFrontProcess::ExecutablePath() + " --help").c_str(), "r");
    if (pipe == nullptr) {
        return help;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        help += buffer;
    }
    pclose(pipe);
    return help;
}

// The commands that --help lists, by their first word.
std::set<std::string> HelpCommands(const std::string& help) {
    std::set<std::string> verbs;
    std::istringstream in(help.substr(help.find("Commands:\n") + 10));
    for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;) {
        // "  reply TID FIELDID HEX | reply TID clear  add a record ...": the forms end at the
        // first gap of two blanks, and are parted by " | ".
        const std::string forms = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream words(forms);
        bool first = true;
        for (std::string word; words >> word;) {
            if (first && !word.empty()) {
                verbs.insert(word);
            }
            first = word == "|";
        }
    }
    verbs.erase("");
    return verbs;
}

// The commands of the README's table of the test front, by their first word.
std::set<std::string> ReadmeCommands() {
    std::set<std::string> verbs;
    std::ifstream in(KORV_README_PATH);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## The test front";
        }
        if (!inSection || line.rfind("| `", 0) != 0) {
            continue;
        }
        // "| `reply TID FIELDID HEX` / `reply TID clear` | ...": each form in back quotes.
        const std::string cell = line.substr(0, line.find(" |", 2));
        for (size_t open = cell.find('`'); open != std::string::npos;
             open = cell.find('`', cell.find('`', open + 1) + 1)) {
            const size_t end = cell.find_first_of(" `", open + 1);
            verbs.insert(cell.substr(open + 1, end - open - 1));
        }
    }
    return verbs;
}

// What --help lists and what the README's table lists are the same commands.
TEST(FrontHelp, TheReadmeNamesTheCommandsThatHelpLists) {
    const std::string help = HelpText();
    ASSERT_FALSE(help.empty());
    const std::set<std::string> listed = HelpCommands(help);
    EXPECT_EQ(listed.size(), 14u) << help;
    EXPECT_EQ(ReadmeCommands(), listed) << help;
}

// Every count that stats answers with is named where --help tells what stats prints.
TEST(FrontHelp, TheStatsLineNamesEveryCountThatStatsPrints) {
    const std::string help = HelpText();
    ASSERT_FALSE(help.empty());
    // From the stats line to the next command's.
    const size_t from = help.find("\n  stats ");
    ASSERT_NE(from, std::string::npos) << help;
    size_t to = from + 1;
    do {
        to = help.find('\n', to + 1);
    } while (to != std::string::npos && help.compare(to + 1, 3, "   ") == 0);
    const std::string told = help.substr(from, to - from);

    CFrontProcess front;
    ASSERT_TRUE(front.Start());
    std::string reply;
    ASSERT_TRUE(front.Command("stats", &reply));
    std::istringstream words(reply);
    size_t counts = 0;
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) {
            ++counts;
            EXPECT_NE(told.find(word.substr(0, equals + 1)), std::string::npos)
                << word << " in " << reply << "\n" << told;
        }
    }
    EXPECT_GT(counts, 0u) << reply;
}

// Login answers go on series 0, which no client subscribes, so that the client records the
// trading day; "loginroad dialog" puts them on their own dialog topic like every other answer.
TEST_F(FrontRaw, LoginIsAnsweredApartOrOnItsDialogTopic) {
    ASSERT_NO_FATAL_FAILURE(StartFront({"--trading-day", "20240311"}));
    peer->SetRecord(true);
    ASSERT_TRUE(peer->SendPackage(LoginPackage(77, 1, "u0042")));

    TXmpFrame frame;
    ASSERT_TRUE(peer->ReadFrame(frame, kWait)) << peer->Error();
    // Wire layers: XMP type 2 with no extension, compression header {FTDC, none}.
    ASSERT_GE(peer->Received().size(), 6u);
    EXPECT_EQ(peer->Received()[0], 2);
    EXPECT_EQ(peer->Received()[1], 0);
    EXPECT_EQ(GetBe16(&peer->Received()[2]), frame.content.size());
    EXPECT_EQ(peer->Received()[4], 1);
    EXPECT_EQ(peer->Received()[5], 0);

    TFtdcPackage p;
    std::string error;
    ASSERT_TRUE(DecodeFtdcFrame(frame, p, &error)) << error;
    EXPECT_EQ(p.header.version, 10);
    EXPECT_EQ(p.header.headerLength, 32);
    EXPECT_EQ(p.header.chain, 'L');
    EXPECT_EQ(p.header.transactionId, wire::kTidRspUserLogin);
    EXPECT_EQ(p.header.sequenceSeries, 0);
    EXPECT_EQ(p.header.sequenceNo, 1u);
    EXPECT_EQ(p.header.requestId, 77u);
    ASSERT_EQ(p.fields.size(), 2u);
    ASSERT_EQ(p.fields[0].id, wire::kFidRspInfo);
    ASSERT_EQ(p.fields[1].id, wire::kFidRspUserLogin);
    EXPECT_EQ(p.fields[0].data.size(), wire::kRspInfoSize);
    EXPECT_EQ(p.fields[1].data.size(), wire::kRspUserLoginSize);
    TRspInfo info;
    ASSERT_TRUE(DecodeRspInfo(p.fields[0].data, info));
    EXPECT_EQ(info.errorId, 0);
    TRspUserLogin login;
    ASSERT_TRUE(DecodeRspUserLogin(p.fields[1].data, login));
    EXPECT_EQ(login.userId, "u0042");
    EXPECT_EQ(login.tradingDay, "20240311");

    // On the dialog road a login on topic 1 and a query login on topic 4 are each answered
    // there, numbered from 1 on that topic.
    ASSERT_TRUE(front.Command("loginroad dialog"));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(78, 2, "u0042")));
    ASSERT_TRUE(ReadOn(1, p)) << peer->Error();
    EXPECT_EQ(p.header.transactionId, wire::kTidRspUserLogin);
    EXPECT_EQ(p.header.sequenceNo, 1u);
    EXPECT_EQ(p.header.requestId, 78u);
    ASSERT_TRUE(peer->SendPackage(
        LoginPackage(79, 1, "u0042", {{1, 1}, {4, 0}}, 4, wire::kTidReqQueryUserLogin)));
    ASSERT_TRUE(ReadOn(4, p)) << peer->Error();
    EXPECT_EQ(p.header.transactionId, wire::kTidReqQueryUserLogin + 1);
    EXPECT_EQ(p.header.sequenceNo, 1u);
    EXPECT_EQ(p.header.requestId, 79u);

    // And back: the next query login is answered apart, after the first one there.
    ASSERT_TRUE(front.Command("loginroad apart"));
    ASSERT_TRUE(peer->SendPackage(
        LoginPackage(80, 2, "u0042", {{1, 1}, {4, 1}}, 4, wire::kTidReqQueryUserLogin)));
    ASSERT_TRUE(ReadOn(0, p)) << peer->Error();
    EXPECT_EQ(p.header.transactionId, wire::kTidReqQueryUserLogin + 1);
    EXPECT_EQ(p.header.sequenceNo, 2u);
    EXPECT_EQ(p.header.requestId, 80u);
    EXPECT_EQ(front.Stat("logins"), 4);
    EXPECT_EQ(front.Stat("seqerrors"), 0);
    EXPECT_FALSE(front.Command("loginroad sideways"));
}

TEST_F(FrontRaw, ErrorAndReplySwitchesShapeTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartFront());
    ASSERT_TRUE(front.Command("error 0x5010 3 bad password"));
    ASSERT_TRUE(front.Command("reply 0x5014 0x3014 7530303432"));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(1, 1, "u1")));
    TFtdcPackage p;
    ASSERT_TRUE(ReadOn(0, p)) << peer->Error();
    TRspInfo info;
    ASSERT_TRUE(DecodeRspInfo(p.Find(wire::kFidRspInfo)->data, info));
    EXPECT_EQ(info.errorId, 3);
    EXPECT_EQ(info.errorMsg, "bad password");

    TFtdcPackage logout;
    logout.header.transactionId = wire::kTidReqUserLogout;
    logout.header.sequenceSeries = 1;
    logout.header.sequenceNo = 2;
    logout.Add(wire::kFidReqUserLogout, ReqUserLogoutRecord("u1"));
    ASSERT_TRUE(peer->SendPackage(logout));
    ASSERT_TRUE(ReadOn(1, p)) << peer->Error();
    EXPECT_EQ(p.header.transactionId, wire::kTidRspUserLogout);
    EXPECT_EQ(p.header.sequenceNo, 1u);
    ASSERT_NE(p.Find(wire::kFidRspUserLogout), nullptr);
    EXPECT_EQ(p.Find(wire::kFidRspUserLogout)->data, FromHex("75 30 30 34 32"));

    // Answers go to another series when asked.
    ASSERT_TRUE(front.Command("rsptopic 9"));
    logout.header.sequenceNo = 3;
    ASSERT_TRUE(peer->SendPackage(logout));
    ASSERT_TRUE(ReadOn(9, p)) << peer->Error();
    EXPECT_EQ(p.header.sequenceNo, 1u);
}

TEST_F(FrontRaw, WithheldRequestsGetNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartFront({"--withhold"}));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(1, 1, "u1")));
    ASSERT_TRUE(front.WaitStat("requests", 1));
    TFtdcPackage p;
    EXPECT_FALSE(peer->ReadPackage(p, 300));
    EXPECT_EQ(front.Stat("withheld"), 1);

    ASSERT_TRUE(front.Command("withhold off"));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(2, 2, "u1")));
    ASSERT_TRUE(ReadOn(0, p)) << peer->Error();
    EXPECT_EQ(p.header.requestId, 2u);
    EXPECT_EQ(p.header.sequenceNo, 1u);

    ASSERT_TRUE(front.Command("withhold on"));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(3, 3, "u1")));
    ASSERT_TRUE(front.WaitStat("requests", 3));
    EXPECT_FALSE(peer->ReadPackage(p, 300));
}

TEST_F(FrontRaw, CloseEndsTheSessionWithAnOrderlyEnd) {
    ASSERT_NO_FATAL_FAILURE(StartFront());
    ASSERT_TRUE(front.Command("close"));
    EXPECT_TRUE(peer->WaitClosed(kWait));
    ASSERT_TRUE(front.WaitStat("disconnects", 1));
    EXPECT_EQ(front.Stat("lastreason"), 0);
    EXPECT_EQ(front.Stat("sessions"), 0);
}

TEST_F(FrontRaw, PeerCloseAndMalformedFramesEndTheSession) {
    ASSERT_NO_FATAL_FAILURE(StartFront());
    peer->Close();
    ASSERT_TRUE(front.WaitStat("disconnects", 1));
    EXPECT_EQ(front.Stat("lastreason"), 0x1001);

    peer = CRawPeer::Connect(front.Port());
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(front.WaitStat("accepted", 2));
    ASSERT_TRUE(peer->Send(EncodeXmpHeader(2, 1, 0)));
    EXPECT_TRUE(peer->WaitClosed(kWait));
    ASSERT_TRUE(front.WaitStat("disconnects", 2));
    EXPECT_EQ(front.Stat("lastreason"), 0x2003);
}

TEST_F(FrontRaw, RawBytesReachTheWireAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(StartFront());
    ASSERT_TRUE(front.Command("raw 00 02 00 00 05 00"));
    TXmpFrame frame;
    ASSERT_TRUE(peer->ReadFrame(frame, kWait)) << peer->Error();
    EXPECT_TRUE(frame.IsHeartbeat());

    // Bytes that no front would send: the peer's decoder sees them malformed.
    ASSERT_TRUE(front.Command("raw 02 01 00 00"));
    EXPECT_FALSE(peer->ReadFrame(frame, kWait));
    EXPECT_NE(peer->Error().find("malformed"), std::string::npos) << peer->Error();
    std::string reply;
    EXPECT_FALSE(front.Command("raw 0g", &reply));
    EXPECT_EQ(reply, "error bad hex");
}

TEST_F(FrontRaw, HeartbeatOptionIsAnnounced) {
    ASSERT_NO_FATAL_FAILURE(StartFront({"--heartbeat", "10"}));
    ASSERT_TRUE(peer->Pump(200));
    EXPECT_EQ(peer->Announcements(), std::vector<uint32_t>{3});
}

// The front sends heartbeats at the interval the peer announces, until it goes silent.
TEST_F(FrontRaw, SilentStopsHeartbeatsSlow) {
    ASSERT_NO_FATAL_FAILURE(StartFront());
    ASSERT_TRUE(peer->SendTimeout(1));
    ASSERT_TRUE(peer->Pump(2500));
    EXPECT_GE(peer->HeartbeatsReceived(), 1);

    ASSERT_TRUE(front.Command("silent on"));
    ASSERT_TRUE(peer->Pump(200));   // what was on the way
    int before = peer->HeartbeatsReceived();
    ASSERT_TRUE(peer->SendPackage(LoginPackage(1, 1, "u1")));
    ASSERT_TRUE(peer->Pump(2500));
    EXPECT_EQ(peer->HeartbeatsReceived(), before);
    TFtdcPackage p;
    EXPECT_FALSE(peer->ReadPackage(p, 10));
    EXPECT_EQ(front.Stat("answered"), 1);

    ASSERT_TRUE(front.Command("silent off"));
    ASSERT_TRUE(peer->Pump(2500));
    EXPECT_GT(peer->HeartbeatsReceived(), before);
}

// After the login answer, and before any package of the topics, a notice tells the client where
// each topic it resumes stands, so that it takes the next package whatever count it kept. Topic 53
// falls into the first of the session's 53 buckets with series 0, where it is walked first: the
// notice's place ahead of it is the front's doing, not the walk's. On the dialog road the login
// answer goes on the login's topic 1 and the notice on series 0: the answer still comes first.
// Positions count from the start of the trading day that the login names: a login of another
// day than the front's takes every topic from its start.
TEST(FrontResume, TopicsResumeFromTheRequestedPosition) {
    constexpr uint16_t kTopic = 53;
    constexpr char kFrontDay[] = "20240105";   // the front's default
    struct {
        int32_t position;
        int32_t announced;
        std::vector<uint32_t> expected;
        bool dialogRoad;
        const char* day;
    } cases[] = {
        {0, 0, {1, 2, 3, 4, 5, 6}, false, kFrontDay},
        {3, 3, {4, 5, 6}, false, kFrontDay},
        {5, 5, {6}, false, kFrontDay},
        {-1, 5, {6}, false, kFrontDay},   // only what is published from now on
        {9, 5, {6}, false, kFrontDay},    // beyond the end: waits at the end
        {3, 3, {4, 5, 6}, true, kFrontDay},
        {3, 0, {1, 2, 3, 4, 5, 6}, false, "20240104"},
        {9, 0, {1, 2, 3, 4, 5, 6}, false, ""},
        {-1, 5, {6}, false, "20240104"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + (c.dialogRoad ? " dialog road" : "") + " day " +
                     c.day);
        CFrontProcess front;
        ASSERT_TRUE(front.Start());
        if (c.dialogRoad) {
            ASSERT_TRUE(front.Command("loginroad dialog"));
        }
        // Five returns on the topic before anyone logs in.
        ASSERT_TRUE(front.Command("publish 53 0x5040 5 0x3040 0102030405"));
        auto peer = CRawPeer::Connect(front.Port());
        ASSERT_NE(peer, nullptr);
        TFtdcPackage login =
            LoginPackage(1, 1, "u1", {{1, 0}, {kTopic, c.position}, {4, 0}, {7, 4}});
        login.fields[0].data = ReqUserLoginRecord("u1", "secret", c.day);
        ASSERT_TRUE(peer->SendPackage(login));
        ASSERT_TRUE(front.WaitStat("answered", 1));
        ASSERT_TRUE(front.Command("publish 53 0x5040 1 0x3040 0102030405"));

        std::vector<uint32_t> got;
        std::vector<uint32_t> apart;   // TIDs on series 0 and the login's topic 1, in order
        TFtdcPackage p;
        while ((got.empty() || got.back() < 6) && peer->ReadPackage(p, kWait)) {
            if (p.header.sequenceSeries == 0 || p.header.sequenceSeries == 1) {
                EXPECT_EQ(p.header.sequenceSeries,
                          c.dialogRoad && p.header.transactionId == wire::kTidRspUserLogin ? 1
                                                                                           : 0);
                apart.push_back(p.header.transactionId);
                if (p.header.transactionId != wire::kTidDissemination) {
                    continue;
                }
                EXPECT_TRUE(got.empty()) << "the notice came after topic packages";
                // The topic where the front sends it from, topic 7 at its empty start.
                ASSERT_EQ(p.Count(wire::kFidDissemination), 2u);
                EXPECT_EQ(p.Find(wire::kFidDissemination, 0)->data,
                          DisseminationRecord(kTopic, c.announced));
                EXPECT_EQ(p.Find(wire::kFidDissemination, 1)->data, DisseminationRecord(7, 0));
                continue;
            }
            if (p.header.sequenceSeries != kTopic) {
                continue;
            }
            EXPECT_EQ(p.header.transactionId, 0x5040u);
            ASSERT_NE(p.Find(0x3040), nullptr);
            EXPECT_EQ(p.Find(0x3040)->data, FromHex("0102030405"));
            got.push_back(p.header.sequenceNo);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(apart, (std::vector<uint32_t>{wire::kTidRspUserLogin, wire::kTidDissemination}));
    }
}

TEST_F(FrontRaw, SequenceGapsAreCounted) {
    ASSERT_NO_FATAL_FAILURE(StartFront({"--withhold"}));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(1, 1, "u1")));
    ASSERT_TRUE(peer->SendPackage(LoginPackage(2, 3, "u1")));
    ASSERT_TRUE(front.WaitStat("requests", 2));
    EXPECT_EQ(front.Stat("seqerrors"), 1);
}

// Holds a process stopped for the life of the object.
class CStopped {
public:
    explicit CStopped(pid_t pid) : m_pid(pid) { kill(m_pid, SIGSTOP); }
    ~CStopped() { kill(m_pid, SIGCONT); }
    CStopped(const CStopped&) = delete;
    CStopped& operator=(const CStopped&) = delete;

private:
    pid_t m_pid;
};

// Starts a connection to 127.0.0.1:port and returns its socket without waiting.
int StartConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// How many of the sockets have connected, waiting for all of them until the deadline.
int WaitConnected(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> waiting;
    for (int fd : fds) {
        waiting.push_back(pollfd{fd, POLLOUT, 0});
    }
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!waiting.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::vector<pollfd> still;
        for (const pollfd& p : waiting) {
            if (p.revents == 0) {
                still.push_back(pollfd{p.fd, POLLOUT, 0});
                continue;
            }
            int error = -1;
            socklen_t length = sizeof error;
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            connected += error == 0 ? 1 : 0;
        }
        waiting.swap(still);
    }
    return connected;
}

// A hundred programs connecting while the front cannot accept (stopped here) all find room in
// its backlog, and once it runs again every one becomes a session and is kept, past 64 too.
TEST(FrontLimits, AHundredConnectionsAtOnceAreAllTakenAndKept) {
    constexpr int kPeers = 100;
    CFrontProcess front;
    ASSERT_TRUE(front.Start()) << front.Output();
    std::vector<int> fds;
    {
        CStopped stopped(front.Pid());
        for (int i = 0; i < kPeers; ++i) {
            fds.push_back(StartConnect(front.Port()));
            ASSERT_GE(fds.back(), 0);
        }
        EXPECT_EQ(WaitConnected(fds, 10000), kPeers);
    }
    EXPECT_TRUE(front.WaitStat("sessions", kPeers, 20000)) << front.Stat("sessions");
    EXPECT_EQ(front.Stat("accepted"), kPeers);
    EXPECT_EQ(front.Stat("disconnects"), 0);
    int open = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        open += poll(&p, 1, 0) == 0 ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(open, kPeers);
}

// With --max-sessions N the front keeps N, and closes each connection past them once accepted.
TEST(FrontLimits, MaxSessionsKeepsThatManyAndClosesTheRest) {
    CFrontProcess front;
    ASSERT_TRUE(front.Start({"--max-sessions", "3"})) << front.Output();
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(CRawPeer::Connect(front.Port()));
        ASSERT_NE(peers.back(), nullptr);
        // In this order into the front: the last two are the ones past the limit.
        ASSERT_TRUE(front.WaitStat("accepted", i < 3 ? i + 1 : 3));
    }
    ASSERT_TRUE(front.WaitStat("refused", 2)) << front.Stat("refused");
    EXPECT_EQ(front.Stat("sessions"), 3);
    for (int i = 0; i < 5; ++i) {
        pollfd p{peers[static_cast<size_t>(i)]->Fd(), POLLIN, 0};
        const bool ended = poll(&p, 1, i < 3 ? 0 : kWait) == 1;
        EXPECT_EQ(ended, i >= 3) << "peer " << i;
    }
}

TEST(FrontProcess, CommandsAndStop) {
    CFrontProcess front;
    ASSERT_TRUE(front.Start());
    EXPECT_NE(front.Port(), 0);
    std::string reply;
    EXPECT_FALSE(front.Command("bogus", &reply));
    EXPECT_EQ(reply.compare(0, 5, "error"), 0) << reply;
    EXPECT_FALSE(front.Command("withhold maybe"));
    EXPECT_EQ(front.Stat("sessions"), 0);
    EXPECT_EQ(front.Stop(), 0);
    EXPECT_FALSE(front.Running());
    EXPECT_EQ(CRawPeer::Connect(front.Port(), 1000), nullptr);
}

} // namespace
